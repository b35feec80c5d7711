# Cross compiling for 64-bit ARM with Debian's g++-aarch64-linux-gnu and the arm64 -dev
# packages installed beside the native ones (multiarch): their headers and pkg-config files sit
# under the aarch64-linux-gnu paths, which the cross compiler searches.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Build-time tools (python3) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
