# Sources that a batched build (VD_UNITY) compiles alone beyond those that
# scripts/unity_batches.py keeps apart by itself: a clash its scan of the
# top-level lines cannot see (a macro, a name declared over several lines).
# Paths are relative to src/.
set(vd_unity_solo
)
