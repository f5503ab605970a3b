// The state check: saved bytes restored byte for byte into a fresh module,
// and empty or random states loaded without a crash.
#include <algorithm>
#include <random>

#include "ValidateChecks.h"

namespace {

std::string Describe(const std::vector<uint8_t>& bytes) { return std::to_string(bytes.size()) + " bytes"; }

std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "first difference at byte " + std::to_string(i);
}

}  // namespace

CheckResult CheckState(const CheckContext& context)
{
    std::vector<uint8_t> saved;
    {
        auto first = MakeModule(context);
        if (!first) return CheckFail(NoModuleMade(context));
        saved = first->SaveState();
        const std::vector<uint8_t> again = first->SaveState();
        if (again != saved) {
            return CheckFail("two saves of one module differ (" + Describe(saved) + ", then " + Describe(again) + "; " +
                             FirstDifference(saved, again) + ")");
        }
    }
    auto fresh = MakeModule(context);
    if (!fresh) return CheckFail("no second module was made");
    fresh->LoadState(saved);
    const std::vector<uint8_t> restored = fresh->SaveState();
    if (restored != saved) {
        return CheckFail("saved " + Describe(saved) + "; a fresh module that loaded them saves " + Describe(restored) +
                         " that differ (" + FirstDifference(saved, restored) + ")");
    }

    // What a state does to rendering is the audio checks' business; here only
    // loading and saving must survive.
    fresh->LoadState({});
    fresh->SaveState();

    // Half random lengths, half the saved state with a few bytes changed,
    // which gets past a check of the length or a header.
    std::mt19937 random(context.seed);
    const int rounds = 2 * context.strictness;
    std::uniform_int_distribution<size_t> lengthOf(1, std::max<size_t>(64, 2 * saved.size()));
    std::uniform_int_distribution<int> byteOf(0, 255);
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 2 == 0 || saved.empty()) {
            bytes.resize(lengthOf(random));
            for (auto& b : bytes) b = static_cast<uint8_t>(byteOf(random));
        } else {
            bytes = saved;
            std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
            for (int k = 0; k < 3; ++k) bytes[at(random)] = static_cast<uint8_t>(byteOf(random));
        }
        fresh->LoadState(bytes);
        fresh->SaveState();
    }
    // After all that, the good state still restores.
    fresh->LoadState(saved);
    const std::vector<uint8_t> recovered = fresh->SaveState();
    if (recovered != saved) {
        return CheckFail("after loading random states, loading the saved " + Describe(saved) + " gives back " +
                         Describe(recovered) + " (" + FirstDifference(saved, recovered) + ")");
    }
    return CheckPass(saved.empty() ? "saves no state; empty and " + std::to_string(rounds) + " random states loaded"
                                   : "saved " + Describe(saved) + ", restored byte for byte; empty and " +
                                         std::to_string(rounds) + " random states loaded");
}
