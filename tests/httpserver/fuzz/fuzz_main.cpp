// libFuzzer target: see HttpRequestFuzz.h for the input format.
#include "HttpRequestFuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzzRequest(data, size);
}
