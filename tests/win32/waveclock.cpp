// waveclock [SCALE]: the music clock of the Windows backend
// (host/platform_win32.cpp, linked in) when its wave-out device stops
// answering. For each case below it plays 30 s of silence, waits until the
// device's position has moved, breaks the device in the case's way and then
// reads the position for a second: it must hold where the sound stopped and
// go on at the real-time rate from there, never fall back (the picture
// would jump back to the black start for good). SCALE stretches the waits
// (an emulated run is slower). Prints one line per case; exits 0 when all
// pass, 1 otherwise.
//
// The device is broken from inside: the program's own import slot of
// waveOutGetPosition, through which the backend asks, is pointed at a stand-in
// that closes the device behind the backend's back or answers in a unit the
// backend does not use.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform.h"

typedef MMRESULT(WINAPI *GetPosition)(HWAVEOUT, LPMMTIME, UINT);

// The import slot, as the linker names it on each architecture.
#ifdef _WIN64
extern "C" GetPosition getPositionSlot asm("__imp_waveOutGetPosition");
#else
extern "C" GetPosition getPositionSlot asm("__imp__waveOutGetPosition@12");
#endif

namespace {

enum class fault { closed, gone, smpte, midi, ticks };

struct testcase {
    const char *name;
    fault how;
};

const testcase cases[] = {
    {"closed behind its back", fault::closed},
    {"no driver", fault::gone},
    {"answers in SMPTE time", fault::smpte},
    {"answers in MIDI song position", fault::midi},
    {"answers in ticks", fault::ticks},
};

GetPosition realGetPosition;
fault current;
bool closed;

MMRESULT WINAPI brokenGetPosition(HWAVEOUT device, LPMMTIME time, UINT size)
{
    switch (current) {
        case fault::closed:
            // The handle goes as a removed device's would; the system answers
            // for it from then on.
            if (!closed) {
                waveOutReset(device);
                waveOutClose(device);
                closed = true;
            }
            return realGetPosition(device, time, size);
        case fault::gone:
            return MMSYSERR_NODRIVER;
        case fault::smpte: {
            const MMRESULT r = realGetPosition(device, time, size);
            time->wType = TIME_SMPTE;
            std::memset(&time->u.smpte, 0, sizeof time->u.smpte);
            time->u.smpte.fps = 25;
            return r;
        }
        case fault::midi:
            time->wType = TIME_MIDI;
            time->u.midi.songptrpos = 0;
            return MMSYSERR_NOERROR;
        case fault::ticks:
            time->wType = TIME_TICKS;
            time->u.ticks = 0;
            return MMSYSERR_NOERROR;
    }
    return MMSYSERR_ERROR;
}

void setSlot(GetPosition f)
{
    DWORD old;
    VirtualProtect(&getPositionSlot, sizeof getPositionSlot, PAGE_READWRITE, &old);
    getPositionSlot = f;
    VirtualProtect(&getPositionSlot, sizeof getPositionSlot, old, &old);
}

// One reading of the position, with the monotonic clock just before and
// after it.
struct reading {
    double before, after;
    int64_t played;
};

reading readPosition()
{
    reading r;
    r.before = clock_seconds();
    r.played = audio_played();
    r.after = clock_seconds();
    return r;
}

const double rate = 176400;  // bytes a second: 44.1 kHz, 16-bit stereo

bool runCase(const testcase &c, const std::vector<uint8_t> &silence, int scale)
{
    if (!audio_play(silence.data(), uint32_t(silence.size()))) {
        std::printf("FAIL: %s: no wave-out device plays\n", c.name);
        return false;
    }
    // Until the device has played a fifth of a second.
    reading good = readPosition();
    const double deadline = good.before + 10.0 * scale;
    while (good.played < rate / 5 && good.before < deadline) {
        Sleep(10);
        good = readPosition();
    }
    if (good.played < rate / 5) {
        std::printf("FAIL: %s: the device's position stays at %lld bytes\n", c.name, (long long)good.played);
        audio_stop();
        return false;
    }

    current = c.how;
    closed = false;
    setSlot(brokenGetPosition);
    std::vector<reading> after;
    const double end = clock_seconds() + 1.0;
    do {
        after.push_back(readPosition());
        Sleep(20);
    } while (clock_seconds() < end);
    setSlot(realGetPosition);
    audio_stop();

    // Held: never below the last good position, nor ahead of what the
    // clock allows since it was read; and never back from one reading to
    // the next. A few bytes of rounding on each side.
    const int64_t slack = 8;
    int64_t previous = good.played;
    for (const reading &r : after) {
        const int64_t most = good.played + int64_t((r.after - good.before) * rate) + slack;
        if (r.played < previous) {
            std::printf("FAIL: %s: the position fell from %lld to %lld bytes\n", c.name, (long long)previous,
                        (long long)r.played);
            return false;
        }
        if (r.played > most) {
            std::printf("FAIL: %s: the position leapt to %lld bytes, more than %lld\n", c.name, (long long)r.played,
                        (long long)most);
            return false;
        }
        previous = r.played;
    }
    // Going on at the clock's rate between the first and the last reading.
    const reading &first = after.front(), &last = after.back();
    const int64_t least = int64_t((last.before - first.after) * rate) - slack;
    const int64_t most = int64_t((last.after - first.before) * rate) + slack;
    const int64_t moved = last.played - first.played;
    if (moved < least || moved > most) {
        std::printf("FAIL: %s: the position moved %lld bytes in %.3f s, not %lld to %lld\n", c.name,
                    (long long)moved, last.after - first.before, (long long)least, (long long)most);
        return false;
    }
    std::printf("ok: %s: held at %lld bytes (%.3f s), then went on %lld bytes in %.3f s over %zu readings\n", c.name,
                (long long)good.played, good.played / rate, (long long)moved, last.before - first.after,
                after.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int scale = argc > 1 ? std::atoi(argv[1]) : 1;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    realGetPosition = getPositionSlot;
    const std::vector<uint8_t> silence(size_t(rate) * 30);
    bool ok = true;
    for (const testcase &c : cases)
        ok = runCase(c, silence, scale < 1 ? 1 : scale) && ok;
    return ok ? 0 : 1;
}
