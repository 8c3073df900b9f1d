// Passes an int through a file-local helper unchanged, so 0 and negatives come back as given.
static int parseSide(int v) { return v; }

int deltaSide(int v) { return parseSide(v); }
