# Cross build for the target device: 32-bit MIPS, little-endian, with Debian's
# cross compiler and the target's libraries from multiarch packages. Test
# binaries run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L /usr/mipsel-linux-gnu)

# OpenSSL and libevent for the target come unpacked from Debian's mipsel
# packages into MIPSEL_PACKAGES (see scripts/cross-mipsel.sh), not installed:
# multiarch installation would need the very same package versions for both
# architectures. They are linked statically, so qemu needs no copy of them.
if(MIPSEL_PACKAGES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MIPSEL_PACKAGES})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(ENV{PKG_CONFIG_LIBDIR} ${MIPSEL_PACKAGES}/usr/lib/mipsel-linux-gnu/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${MIPSEL_PACKAGES})
  set(CMAKE_C_FLAGS_INIT "-isystem ${MIPSEL_PACKAGES}/usr/include/mipsel-linux-gnu")
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${MIPSEL_PACKAGES}/usr/include/mipsel-linux-gnu")
  # The static libcrypto needs 64-bit atomics, which MIPS32 has only in libatomic.
  set(CMAKE_C_STANDARD_LIBRARIES "-latomic -pthread")
  set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic -pthread")
endif()
