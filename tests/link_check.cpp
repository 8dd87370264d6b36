// Linked with one whole library and only what that library names: the link
// fails when any of its code calls into a layer above it.
int main()
{
    return 0;
}
