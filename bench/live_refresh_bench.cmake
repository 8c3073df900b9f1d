# The scripted exchange of the account tests answers the reads.
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
