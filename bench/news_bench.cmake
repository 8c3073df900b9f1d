# The announcement material the news benchmark reads at run time.
set(VD_SHARED_DATA "${VD_ROOT}/../shared/data" CACHE PATH "Folder of the data from outside the project")
target_compile_definitions(${bn} PRIVATE VD_SHARED_DATA="${VD_SHARED_DATA}")
