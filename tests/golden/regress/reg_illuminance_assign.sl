surface s()
{
    illuminance (P = E)
        ;
}
