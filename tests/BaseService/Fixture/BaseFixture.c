/* A loadable bundle for the bundle tests: one function and one data symbol, exported by name. */
__attribute__((visibility("default"))) int BaseFixtureAdd(int a, int b)
{
    return a + b;
}

__attribute__((visibility("default"))) int gBaseFixtureValue = 1234;
