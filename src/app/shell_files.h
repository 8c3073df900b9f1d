// The small state files the shell reads at start (words separated by white
// space; reading stops at the first word that does not parse; a missing file
// leaves the target empty) and scales.txt, which the tick rewrites. UI thread.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Ladder price compression per symbol (scales.txt), 1..100000.
extern std::map<std::string, std::int32_t> priceScales;
// Chart timeframe minutes per symbol (chart_tf.txt), 1..1440.
extern std::map<std::string, std::int32_t> chartMinutes;

void parseScales(std::string_view text, std::map<std::string, std::int32_t>& out);    // 1..100000
void parseChartMinutes(std::string_view text, std::map<std::string, std::int32_t>& out);   // 1..1440
// aster_ws.txt: when a value is read, true exactly when it is 1.
bool parseAsterWs(std::string_view text, bool& alt);

// Read the files of the data folder into the globals above (asterAltStream
// of net/hosts.h for aster_ws.txt).
void scalesLoad();
void chartMinutesLoad();
void asterWsLoad();
std::wstring asterWsPath();

// "key compression\n" per symbol.
std::string scalesText(const std::map<std::string, std::int32_t>& m);
bool scalesSave();
// chart_tf.txt rewritten whole: "key minutes" per symbol, as scales.txt.
bool chartMinutesSave();
