break -qualified swap
run
print &x
print &y
print x
print y
up
print &a
print &b
down
finish
print a
print b
