surface s()
{
	Ci = 	zz
	;
}
