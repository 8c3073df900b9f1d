# libsecp256k1 is the reference signature.
target_link_libraries(${bn} PRIVATE secp256k1)
