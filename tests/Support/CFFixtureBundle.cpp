// A tiny loadable bundle for the bundle tests: one function and one data symbol by name.
extern "C" {

__attribute__((visibility("default"))) int CFFixtureAdd(int a, int b)
{
    return a + b;
}

extern __attribute__((visibility("default"))) const char CFFixtureGreeting[];
const char CFFixtureGreeting[] = "fixture";

}
