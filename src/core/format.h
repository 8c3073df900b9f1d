// Number texts for ladders, charts and order requests, step decimals, and the
// UTF-8 <-> UTF-16 conversions. "C"-locale forms in both builds; pure functions,
// any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct SymbolInfo;

// Wide texts for display.
std::wstring numText(double x, int decimals);     // "(3)123" for 0.000123
std::wstring fixedText(double x, int decimals);   // "%.*f"
std::wstring fixedText2(double x, int decimals);
std::wstring moneyText(double amount, bool withSign);   // "+5.00 $"
std::wstring intText(double x);
std::wstring shortNum(double x);                  // 15K, 1.5K, -2.5M
std::wstring countText(double x);                 // 1K, 1.5K, 999

// UTF-8 texts for exchange requests.
std::string fmtFixed(double x, double step);
std::string priceText(double tick, bool sigDigits, int maxDecimals, double price);
std::string hlPxText(const SymbolInfo& s, double price);

double sigTick(double price, int maxDecimals);
double sigStep(int maxDecimals, double price);
int stepDecimals(double step);

std::wstring toWide(std::string_view utf8);       // invalid bytes -> U+FFFD
std::string toUtf8(std::wstring_view utf16);      // lone surrogates -> U+FFFD
std::vector<std::string> splitUpper(std::string_view text);
std::string fileSafe(std::string_view text);
bool listHasUpper(const std::vector<std::string>& list, std::string_view text);
