# Every build of the release's programs includes this after project(): no
# program says where it was built, so any checkout gives the same bytes.
# A distribution's build maps the paths its own way, for its debug packages
# to find the sources, so CMakeLists.txt maps none.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
