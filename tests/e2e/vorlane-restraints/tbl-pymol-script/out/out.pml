set label_size, 0
set dash_gap, 0
set dash_color, yellow
distance 10-A, (resi 10 and name CA and chain A), (resi 5 and name CA and chain B)
distance 10-A, (resi 10 and name CA and chain A), (resi 7 and name CA and chain B)
distance 12-A, (resi 12 and name CA and chain A), (resi 5 and name CA and chain B)
distance 12-A, (resi 12 and name CA and chain A), (resi 7 and name CA and chain B)
distance 5-B, (resi 5 and name CA and chain B), (resi 10 and name CA and chain A)
distance 5-B, (resi 5 and name CA and chain B), (resi 12 and name CA and chain A)
color white
color green, (resi 10 and chain A)
color green, (resi 12 and chain A)
color green, (resi 5 and chain B)
color green, (resi 7 and chain B)
color red, (resi 10 and chain A)
color red, (resi 12 and chain A)
color red, (resi 5 and chain B)
