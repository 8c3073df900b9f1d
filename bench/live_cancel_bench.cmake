# The live cancel benchmark holds its queue with the tests' Gate and answers
# with their scripted connector (header-only).
target_include_directories(${bn} PRIVATE ${VD_ROOT}/tests/fixtures)
