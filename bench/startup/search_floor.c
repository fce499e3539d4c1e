/* Stands in for the icon search with --search-floor: a start of a static
 * program that finds nothing, the least any run of the search can cost. */
int main(void)
{
    return 1;
}
