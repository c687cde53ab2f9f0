set label_size, 0
set dash_gap, 0
set dash_color, yellow
color white
