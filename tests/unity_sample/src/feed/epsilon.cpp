// Counts a default-built Row, whose n starts at 0, so epsilonCount returns 0.
struct Row {
    int n = 0;
};

namespace {

int count(const Row& r) { return r.n; }

}  // namespace

int epsilonCount() { return count(Row{}); }
