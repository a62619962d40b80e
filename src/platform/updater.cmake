# The self-updater verifies update packages with libsodium (Ed25519, BLAKE2b).
target_link_libraries(nv_platform PUBLIC PkgConfig::SODIUM)
