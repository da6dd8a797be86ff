# Configures the project in BINARY with KAVIX_FLINT=FLINT (or without it, for
# FLINT "unset"): it must fail and say EXPECT.
set(flint_option "-DKAVIX_FLINT=${FLINT}")
if(FLINT STREQUAL "unset")
  set(flint_option "")
endif()
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja
                        -DKAVIX_BUILD_TESTS=OFF -DKAVIX_BUILD_BENCHMARKS=OFF ${flint_option}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${BINARY})
string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
if(status EQUAL 0)
  message(FATAL_ERROR "configured with KAVIX_FLINT '${FLINT}':\n${output}")
endif()
string(FIND "${errors}" "${EXPECT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "configure failed without saying '${EXPECT}':\n${errors}")
endif()
