set label_size, 0
set dash_gap, 0
set dash_color, yellow
distance 10-A, (resi 10 and name CA and chain A), (resi 20 and name CA and chain B)
distance 10-A, (resi 10 and name CA and chain A), (resi 30 and name CA and chain C)
distance 20-B, (resi 20 and name CA and chain B), (resi 10 and name CA and chain A)
distance 20-B, (resi 20 and name CA and chain B), (resi 30 and name CA and chain C)
distance 30-C, (resi 30 and name CA and chain C), (resi 10 and name CA and chain A)
distance 30-C, (resi 30 and name CA and chain C), (resi 20 and name CA and chain B)
color white
color green, (resi 10 and chain A)
color green, (resi 20 and chain B)
color green, (resi 30 and chain C)
color red, (resi 10 and chain A)
color red, (resi 20 and chain B)
color red, (resi 30 and chain C)
