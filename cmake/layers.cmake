# The library's subsystems from the operating-system layer at the bottom up. A subsystem may use only the
# subsystems listed for it, each of which sits below it, so the order has no cycles. The build links each
# subsystem's target to exactly these; the source check (cmake/check_sources.cmake) refuses any include,
# internal or public, of another. Read by the build and by that check alike.
#
# crypto/backend is the OpenSSL seam: below util, whose digests it computes. log holds the log writer and
# the crash handler, which writes log records; protocol sits above it because the wait queue starts its
# thread through the crash handler's guarded starter. toolkit is the tools' library, above everything and
# not part of the shared object.
set(ZIVOZAZOR_LAYERS platform crypto/backend util core log protocol crypto config net toolkit)

set(ZIVOZAZOR_USES_platform "")
set(ZIVOZAZOR_USES_crypto/backend platform)
set(ZIVOZAZOR_USES_util platform crypto/backend)
set(ZIVOZAZOR_USES_core platform util)
set(ZIVOZAZOR_USES_log platform util core)
set(ZIVOZAZOR_USES_protocol platform crypto/backend util core log)
set(ZIVOZAZOR_USES_crypto platform crypto/backend util core log protocol)
set(ZIVOZAZOR_USES_config platform util core)
set(ZIVOZAZOR_USES_net platform util core log protocol crypto)
# The tools' library uses header-only parts of these, never their compiled code (see src/toolkit/).
set(ZIVOZAZOR_USES_toolkit util protocol)

# The public header that belongs to each subsystem; types.h belongs to all, zivozazor.h to none inside.
set(ZIVOZAZOR_PUBLIC_HEADER_platform platform.h)
set(ZIVOZAZOR_PUBLIC_HEADER_util util.h)
set(ZIVOZAZOR_PUBLIC_HEADER_core core.h)
set(ZIVOZAZOR_PUBLIC_HEADER_log log.h)
set(ZIVOZAZOR_PUBLIC_HEADER_protocol protocol.h)
set(ZIVOZAZOR_PUBLIC_HEADER_crypto crypto.h)
set(ZIVOZAZOR_PUBLIC_HEADER_config config.h)
set(ZIVOZAZOR_PUBLIC_HEADER_net net.h)
