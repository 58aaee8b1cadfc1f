target_link_libraries(${name} PRIVATE quorvel_engine_internals)
