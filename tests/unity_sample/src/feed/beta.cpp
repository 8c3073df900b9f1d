/*
 * Exposes a string with static lifetime, so callers may keep the pointer but must not free it.
 */
namespace {

constexpr char whyShape[] = "not an array";

}  // namespace

const char* betaWhy() { return whyShape; }
