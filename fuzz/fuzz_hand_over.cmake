# The hand-over reader lives in the application library; without it the target builds an empty
# entry.
if(TARGET quorvel_app)
  target_link_libraries(${name} PRIVATE quorvel_app_internals)
else()
  target_compile_definitions(${name} PRIVATE QUORVEL_FUZZ_HAND_OVER_UNAVAILABLE)
endif()
