MODULE ( &seg ; &nres = 100 ; &first = 1 ; )
DISPLAY &seg &nres &first
