# 7 "my \"q\".sl"
surface s() { x }
