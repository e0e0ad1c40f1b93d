# How the GoogleTest programs run under CTest.
#
# Each program runs as a few shards, each shard one process that runs its share of the
# program's tests (GoogleTest's own GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX split). A process
# start under the sanitizers costs about a third of a second of CPU, which one CTest entry per
# test paid more than 4,600 times, and a program's tests then share what their fixtures set up
# once per process (ICU, the engines' start-up).
#
# QRD_TEST_SECONDS below holds what each program's whole run took in the sanitizer build on one
# core (CPU seconds, measured; a program missing from it counts as 30 s). A program gets one
# shard per 30 s, so that two cores finish together, and each shard's COST is its share, so
# that CTest starts the longest shards first and the run does not end with one long shard
# alone. Measure again when a program's tests grow by much (scripts/test_seconds.py prints the
# table from a finished run).
#
# A test's own name is no longer a CTest name: run one test with
#   build/test/<program> --gtest_filter='Suite.Name'
# and one shard as CTest runs it with ctest -R '<program>/<index>$'.

set(QRD_SHARD_SECONDS 30)

# Whole-run CPU seconds of each program (sanitizer build, one core).
set(QRD_TEST_SECONDS
    common_tests=60
    common_tests.TableCores=20
    platform_text_tests=4
    platform_os_tests=3
    platform_db_tests=1
)

# qrd_test_shards(<program> [SUFFIX <s>] [FILTER <gtest filter>] [TIMEOUT <s>]
#                 [ENVIRONMENT <var=value>...])
# Adds <program><suffix>/<i> for each shard i of the program's tests that the filter selects.
function(qrd_test_shards program)
  cmake_parse_arguments(ARG "" "SUFFIX;FILTER;TIMEOUT" "ENVIRONMENT" ${ARGN})
  set(key "${program}${ARG_SUFFIX}")
  set(seconds 30)
  foreach(entry IN LISTS QRD_TEST_SECONDS)
    if(entry MATCHES "^${key}=([0-9]+)$")
      set(seconds ${CMAKE_MATCH_1})
    endif()
  endforeach()
  math(EXPR shards "(${seconds} + ${QRD_SHARD_SECONDS} - 1) / ${QRD_SHARD_SECONDS}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR cost "(${seconds} + ${shards} - 1) / ${shards}")
  set(filter "*")
  if(ARG_FILTER)
    set(filter "${ARG_FILTER}")
  endif()
  # A shard that hangs is cut after this; it runs at most a few minutes' worth of tests.
  set(timeout 900)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE 0 ${last})
    set(name "${key}/${index}")
    add_test(NAME ${name} COMMAND ${program} --gtest_filter=${filter} --gtest_brief=1)
    set(environment GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index} ${ARG_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} COST ${cost} ENVIRONMENT "${environment}")
  endforeach()
endfunction()
