# The catalog verifier lives in the Qt layer; without it the target only builds an empty entry.
if(TARGET quorvel_updates)
  target_link_libraries(${name} PRIVATE quorvel_updates_internals OpenSSL::Crypto Qt6::Core)
else()
  target_compile_definitions(${name} PRIVATE QUORVEL_FUZZ_CATALOG_UNAVAILABLE)
endif()
