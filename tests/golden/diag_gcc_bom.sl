surface 1
