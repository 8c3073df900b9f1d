# The home server's built-in addresses and the SHA-256 digests of the
# certificates its two roles present. They are values of the build, never
# files of the data folder: a digest that anything able to write there could
# replace would let it stand in for the server. A build without digests
# refuses every connection to the server. scripts/test.sh gives the digests
# of the test certificates (tests/servers/make_ca.sh).
set(VD_HOME_DATA_ADDRESS "data.home.invalid" CACHE STRING "Home server: built-in address of the data role (host[:port])")
set(VD_HOME_UPD_ADDRESS "upd.home.invalid" CACHE STRING "Home server: built-in second address of the update role")
set(VD_HOME_DATA_PIN "" CACHE STRING "Home server: SHA-256 of the data role's certificate (DER), 64 hex digits")
set(VD_HOME_UPD_PIN "" CACHE STRING "Home server: SHA-256 of the update role's certificate (DER), 64 hex digits")
# The public key that signs the update offers (secp256k1, SEC1 hex: 66 or
# 130 digits). A build without it installs no update.
set(VD_UPD_SIGN_KEY "" CACHE STRING "Updates: public key of the offers' signature (secp256k1, SEC1, hex)")
string(TOLOWER "${VD_UPD_SIGN_KEY}" vd_upd_key)
string(LENGTH "${vd_upd_key}" vd_len)
if(NOT vd_upd_key MATCHES "^[0-9a-f]*$" OR NOT (vd_len EQUAL 0 OR vd_len EQUAL 66 OR vd_len EQUAL 130))
  message(FATAL_ERROR "VD_UPD_SIGN_KEY: a SEC1 public key in hex (66 or 130 digits), not \"${VD_UPD_SIGN_KEY}\"")
endif()
foreach(v VD_HOME_DATA_PIN VD_HOME_UPD_PIN)
  string(TOLOWER "${${v}}" vd_pin)
  if(NOT vd_pin STREQUAL "" AND NOT vd_pin MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${v}: 64 hexadecimal digits, not \"${${v}}\"")
  endif()
  string(LENGTH "${vd_pin}" vd_len)
  if(NOT vd_len EQUAL 0 AND NOT vd_len EQUAL 64)
    message(FATAL_ERROR "${v}: 64 hexadecimal digits, not ${vd_len}")
  endif()
  set(vd_home_${v} "${vd_pin}")
endforeach()
foreach(v VD_HOME_DATA_ADDRESS VD_HOME_UPD_ADDRESS)
  if(NOT "${${v}}" MATCHES "^[0-9A-Za-z.:-]*$")
    message(FATAL_ERROR "${v}: a host name or address with an optional port, not \"${${v}}\"")
  endif()
endforeach()
configure_file(${VD_ROOT}/src/homeserver/home_config.h.in ${CMAKE_BINARY_DIR}/generated/homeserver/home_config.h @ONLY)
target_include_directories(vd PUBLIC ${CMAKE_BINARY_DIR}/generated)
