/* built with
#ifdef FAST
   once
#endif
*/
surface s() { }
