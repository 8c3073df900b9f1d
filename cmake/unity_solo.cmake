# Sources that a batched build (VD_UNITY) compiles alone beyond those that
# scripts/unity_batches.py keeps apart by itself: a clash its scan of the
# top-level lines cannot see (a macro, a name declared over several lines),
# or a source that calls into the program's entry point (app/main_win.cpp),
# whose batch would drag that call into every probe program that links any
# batch mate. Paths are relative to src/.
set(vd_unity_solo
  app/win_proc_win.cpp
)
