// The start-up choice between Aster's primary and alternative futures stream
// hosts: each is timed with plain GETs, the alternative wins only when it is
// more than 10 % faster, and the choice goes into asterAltStream (read by the
// host choice) and aster_ws.txt (read at the next start). The probe runs once
// on a detached thread; any thread may read the flag.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Requests and clock of the probe (tests pass fakes).
struct ProbeDeps {
    std::function<std::string(const std::wstring& host)> get;  // GET "/" on the host; empty: httpFetch
    std::function<int64_t()> nowNs;                            // empty: a steady clock
};
constexpr int latencySamples = 5;
constexpr int latencyMinAnswers = 3;
constexpr double asterAltMustBeat = 0.9;   // alternative time below this share of the primary's

// One warm-up GET of "/", then five timed ones; the median (the upper middle
// of an even count) of those answered with a body, in ms; -1 with fewer than
// three answers.
double hostLatencyMs(const std::wstring& host, const ProbeDeps& deps = {});

// Sets asterAltStream from the file ("1": the alternative host) when it holds
// an integer; a missing or unreadable file changes nothing.
void asterWsRead(const std::wstring& path);
// The probe: times both hosts, stores the choice in asterAltStream and the
// file, and adds a quiet journal entry. Either host with too few answers:
// nothing changes.
void asterProbe(const std::wstring& path, const ProbeDeps& deps = {});
// Start-up: asterWsRead, then asterProbe on a detached thread.
void startAsterProbe(const std::wstring& path);
