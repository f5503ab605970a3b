#include "isolation/channel/BlockHandoff.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace channel {

namespace {

// The host threads of this process that rendered an isolated module lately.
// The modules one host thread renders take their turns one after another,
// never at once, so at most one of its waits spins at a time: the spin is
// shared out among such threads, never among modules. A small table the
// host's rings write their thread's time into, read without a lock; a slot
// taken is never given back (a host has a few audio threads).
constexpr int kMaxRenderThreads = 64;
struct RenderingThread {
    volatile LONG thread;
    volatile LONG64 lastRing;
};
RenderingThread g_renderThreads[kMaxRenderThreads];
// A thread that rang within this long renders still: several periods at any
// block size a host uses, less than a pause a listener would notice.
constexpr double kRenderingWithinUs = 100000.0;

// The spin's budget per wait, as a share of the interval it waits across,
// between a floor and a cap. The instrument's process waits a whole period
// for the next block: a few percent of it, a few hundred microseconds at
// 256 frames, covers where the block lands. The host's side waits for one
// render, which its thread would spend rendering in-process: half of it,
// enough to catch a render that runs long. The instrument's share is small
// enough that 64 of them cost little more than a core between them, since
// their blocks land where the rhythm says. Beyond the cap a block is long
// enough that the wake-up is a small share of it.
constexpr double kChildShare = 0.02;
constexpr double kChildFloorUs = 30.0;
constexpr double kChildCapUs = 400.0;
constexpr double kHostShare = 0.5;
constexpr double kHostFloorUs = 100.0;
constexpr double kHostCapUs = 500.0;
// Spinning starts this much before the ring is due, beside what a nap
// oversleeps and twice how far the rhythm strays.
constexpr double kLeadUs = 20.0;
// A timed wait on the event takes whole milliseconds and may wake late by
// a tick of the platform's (under Wine about 0.1 ms, measured; Windows'
// default tick is 15.6 ms, where naps fail the test below), so it ends this
// far before the spin, and short precise naps cover the rest.
constexpr double kCoarseMarginUs = 500.0;
// How late it wakes beyond that is learnt, up to this.
constexpr double kMaxSleepLateUs = 3000.0;
constexpr double kNapUs = 100.0;
// A nap that oversleeps by more (a system whose sleeps are its timer's
// tick) is no use: the side sleeps on its event instead, and tries a nap
// again now and then to see whether that has changed.
constexpr double kMaxNapLateUs = 1000.0;
constexpr uint32_t kRetryNapEvery = 256;
// An interval this many times the rhythm's is a pause of the host, not its
// pace; only a few in a row make it the new pace.
constexpr double kPauseFactor = 4.0;
constexpr int kPausesToRepace = 3;
constexpr uint32_t kMaxSpinners = kMaxRenderThreads;
// Sixteen polls take a microsecond or two; a gap this long between them
// (longer than an interrupt, as long as a turn of the system's scheduler)
// means the spinning thread lost its processor to another. It then spins
// no more for this many waits (half a second at 256 frames), and tries again.
constexpr double kPreemptedUs = 250.0;
constexpr uint32_t kBackOffAwaits = 100;

uint32_t Load(const uint32_t& word) noexcept { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

}  // namespace

BlockHandoff::BlockHandoff(HandoffRecord* record, Side side, HANDLE wake, HANDLE peerWake, HANDLE peer) noexcept
    : mine_(side == Side::kHost ? record->reply : record->request),
      theirs_(side == Side::kHost ? record->request : record->reply),
      spinners_(record->spinners),
      side_(side),
      wake_(wake),
      peerWake_(peerWake),
      peer_(peer)
{
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    ticksPerMicro_ = frequency.QuadPart > 0 ? static_cast<double>(frequency.QuadPart) / 1e6 : 1.0;
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    processors_ = system.dwNumberOfProcessors;
    // The platform's sleep in units of 100 ns; kernel32's Sleep takes whole milliseconds.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr) {
        delay_ = reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDelayExecution")));
    }
}

BlockHandoff::~BlockHandoff() = default;

uint32_t BlockHandoff::RenderingThreads(Ticks now) const noexcept
{
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const Ticks within = FromMicros(kRenderingWithinUs);
    uint32_t rendering = 0;
    bool counted = false;
    for (RenderingThread& slot : g_renderThreads) {
        LONG thread = slot.thread;
        if (thread == 0 && !counted) {
            // A free slot: this thread's from now on, unless another took it first.
            thread = InterlockedCompareExchange(&slot.thread, self, 0);
            if (thread == 0) thread = self;
        }
        if (thread == 0) break;  // slots are taken in order: none further
        if (thread == self) {
            if (!counted) {
                InterlockedExchange64(&slot.lastRing, now);
                counted = true;
                ++rendering;
            }
        } else if (now - slot.lastRing < within) {
            ++rendering;
        }
    }
    return std::max<uint32_t>(rendering, 1);
}

bool BlockHandoff::Rang() const noexcept { return Load(mine_.rings) != seen_; }

BlockHandoff::Ticks BlockHandoff::Now() const noexcept
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double BlockHandoff::Budget() const noexcept
{
    if (interval_ <= 0.0 || processors_ <= 1) {
        return 0.0;  // no rhythm yet; on one processor a spin only keeps the peer from running
    }
    const double budget = side_ == Side::kChild ? std::clamp(interval_ * kChildShare, kChildFloorUs, kChildCapUs)
                                                : std::clamp(interval_ * kHostShare, kHostFloorUs, kHostCapUs);
    // Fewer processors than threads that may spin: each spins less. A host
    // thread and the instrument it waits for spin at once, one pair for
    // each host thread that renders; the modules it renders in turn do not
    // add to that.
    const uint32_t threads = side_ == Side::kHost ? renderingThreads_ : Load(spinners_);
    const double spinning = 2.0 * static_cast<double>(std::clamp<uint32_t>(threads, 1, kMaxSpinners));
    return budget * std::min(1.0, static_cast<double>(processors_) / spinning);
}

void BlockHandoff::Ring() noexcept
{
    if (side_ == Side::kHost) {
        reference_ = Now();
        renderingThreads_ = RenderingThreads(reference_);
        __atomic_store_n(&spinners_, renderingThreads_, __ATOMIC_RELAXED);
    }
    // The count's store and the look at the peer's word are one full
    // barrier apart (both sequentially consistent), as are the peer's
    // "sleeps" and its last look at the count: one of the two sees the
    // other's write, so no ring is lost on a peer falling asleep.
    __atomic_add_fetch(&theirs_.rings, 1u, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&theirs_.sleeps, __ATOMIC_SEQ_CST) != 0 &&
        __atomic_exchange_n(&theirs_.sleeps, 0u, __ATOMIC_SEQ_CST) != 0) {
        SetEvent(peerWake_);
    }
}

BlockHandoff::Outcome BlockHandoff::Took() noexcept
{
    const Ticks now = Now();
    seen_ = Load(mine_.rings);
    if (reference_ != 0) Learn(ToMicros(now - reference_));
    if (side_ == Side::kChild) reference_ = now;
    return Outcome::kRang;
}

void BlockHandoff::Learn(double micros) noexcept
{
    if (interval_ <= 0.0) {
        interval_ = micros;
        return;
    }
    if (micros > kPauseFactor * interval_) {
        if (++longIntervals_ < kPausesToRepace) return;
        interval_ = micros;
        spread_ = 0.0;
        longIntervals_ = 0;
        return;
    }
    longIntervals_ = 0;
    spread_ += (std::fabs(micros - interval_) - spread_) / 8.0;
    interval_ += (micros - interval_) / 8.0;
}

BlockHandoff::Outcome BlockHandoff::Sleep(DWORD timeoutMs) noexcept
{
    __atomic_store_n(&mine_.sleeps, 1u, __ATOMIC_SEQ_CST);
    if (Rang()) {
        // Said too late to matter; if the peer took the word already, its
        // event is set once more than needed, which a later sleep absorbs.
        __atomic_store_n(&mine_.sleeps, 0u, __ATOMIC_SEQ_CST);
        return Outcome::kRang;
    }
    HANDLE waits[2] = {wake_, peer_};
    // The caller's deadline, or what is left of it (see Await).
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    __atomic_store_n(&mine_.sleeps, 0u, __ATOMIC_SEQ_CST);
    switch (woke) {
    case WAIT_OBJECT_0: return Outcome::kRang;
    case WAIT_TIMEOUT: return Outcome::kTimedOut;
    default: return Outcome::kPeerEnded;
    }
}

void BlockHandoff::Doze(Ticks until) noexcept
{
    for (;;) {
        const Ticks now = Now();
        const double left = ToMicros(until - now) - napLate_;
        if (left <= 0.0 || Rang()) return;
        // The nap is not woken by a ring; a ring in it waits at most this slice.
        const double nap = std::min(left, kNapUs);
        LARGE_INTEGER relative;
        relative.QuadPart = -static_cast<LONGLONG>(nap * 10.0);  // relative, in 100 ns
        delay_(FALSE, &relative);
        const double late = ToMicros(Now() - now) - nap;
        napLate_ += (std::clamp(late, 0.0, 2.0 * kMaxNapLateUs) - napLate_) / 16.0;
    }
}

bool BlockHandoff::Spin(Ticks until) noexcept
{
    // Until the end Await set from the budget (kChildShare, kHostShare:
    // where the ring lands), the ring, or a lost processor, whichever first.
    Ticks last = Now();
    for (uint32_t polls = 1; !Rang(); ++polls) {
        __builtin_ia32_pause();
        if (polls % 16 != 0) continue;
        const Ticks now = Now();
        if (now - last > FromMicros(kPreemptedUs)) {
            // Taken off its processor mid-spin: there is none to spare, and a
            // spinner waits for one where a sleeper woken would be served
            // first. Spinning stops for a while.
            backOff_ = kBackOffAwaits;
            return false;
        }
        last = now;
        if (now >= until) break;
    }
    return true;
}

BlockHandoff::Outcome BlockHandoff::Await(DWORD deadlineMs) noexcept
{
    const Ticks start = Now();
    const Ticks deadline = deadlineMs == INFINITE ? std::numeric_limits<Ticks>::max()
                                                  : start + FromMicros(1000.0 * deadlineMs);
    ++awaits_;
    // The spin, around when the ring is due by the rhythm: from a lead
    // before it for the budget. None without a rhythm, and none once it has
    // passed: a host that stops costs one budget, then nothing.
    Ticks spinFrom = start;
    Ticks spinUntil = start;
    if (backOff_ > 0) --backOff_;
    const double budget = backOff_ > 0 ? 0.0 : Budget();
    if (budget > 0.0) {
        // Most of the budget after the due time: a block late by the blocks
        // before it in the host's period is the likelier stray.
        const double lead = std::min(kLeadUs + napLate_ + 2.0 * spread_, budget / 3.0);
        spinFrom = reference_ + FromMicros(interval_ - lead);
        spinUntil = spinFrom + FromMicros(budget);
    }
    const bool napsServe = delay_ != nullptr && (napLate_ < kMaxNapLateUs || awaits_ % kRetryNapEvery == 0);
    for (;;) {
        if (Rang()) return Took();
        const Ticks now = Now();
        if (now >= deadline) return Outcome::kTimedOut;
        const DWORD leftMs = deadlineMs == INFINITE ? INFINITE
                                                    : static_cast<DWORD>(std::ceil(ToMicros(deadline - now) / 1000.0));
        Outcome slept = Outcome::kRang;
        if (now < spinFrom && napsServe) {
            const double sleepable = ToMicros(spinFrom - now) - kCoarseMarginUs - sleepLate_;
            if (sleepable < 1000.0) {
                // Naps up to the spin; one that would end past its start starts it here.
                Doze(spinFrom);
                spinFrom = std::min(spinFrom, Now());
                continue;
            }
            const DWORD sleepMs = static_cast<DWORD>(sleepable / 1000.0);
            slept = Sleep(std::min(leftMs, sleepMs));
            if (slept == Outcome::kTimedOut) {
                const double late = ToMicros(Now() - now) - 1000.0 * sleepMs;
                sleepLate_ += (std::clamp(late, 0.0, kMaxSleepLateUs) - sleepLate_) / 16.0;
            }
        } else if (now < spinUntil && now >= spinFrom) {
            if (!Spin(spinUntil)) spinUntil = spinFrom;  // and this wait spins no more either
            continue;
        } else {
            // Nothing due, or nothing came in the spin: asleep until the ring.
            slept = Sleep(leftMs);
        }
        if (slept == Outcome::kPeerEnded) {
            // A ring that came just before the peer ended still counts.
            return Rang() ? Took() : Outcome::kPeerEnded;
        }
    }
}

}  // namespace channel
