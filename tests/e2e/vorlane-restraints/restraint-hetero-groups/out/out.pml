set label_size, 0
set dash_gap, 0
set dash_color, yellow
distance 101-A, (resi 101 and name CA and chain A), (resi 5 and name CA and chain A)
color white
color green, (resi 5 and chain A)
color green, (resi 101 and chain A)
color red, (resi 101 and chain A)
