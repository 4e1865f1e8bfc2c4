// One libFuzzer program per target; ORLEK_FUZZ_TARGET names it.
#include "FuzzTargets.h"

#include <iostream>

namespace
{
const orlekfuzz::Target* target = nullptr;
std::ostream quiet (nullptr);
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    orlekfuzz::initialise();
    target = orlekfuzz::findTarget (ORLEK_FUZZ_TARGET);
    if (target == nullptr)
        orlekfuzz::fail ("unknown fuzz target " ORLEK_FUZZ_TARGET);

    // Refusals are reported on standard error once per input; the sanitisers
    // write their reports to the descriptor, which stays open.
    std::cerr.rdbuf (quiet.rdbuf());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    target->run (data, size);
    return 0;
}
