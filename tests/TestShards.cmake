# How the GoogleTest programs run under CTest.
#
# Each program runs as a few shards, each shard one process that runs its share of the
# program's tests (GoogleTest's own GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX split). A process
# start under the sanitizers costs about a third of a second of CPU, which one CTest entry per
# test paid more than 4,600 times, and a program's tests then share what their fixtures set up
# once per process (ICU, the engines' start-up).
#
# QRD_TEST_SECONDS below holds how long each program's tests take. A program gets one shard per
# QRD_SHARD_SECONDS of it, so that two cores finish together, and each shard's COST is its share,
# so that CTest starts the longest shards first and the run does not end with one long shard
# alone. Measure again when a program's tests grow by much (scripts/test_seconds.py prints the
# table from a finished run).
#
# A test's own name is no longer a CTest name: run one test with
#   build/test/<program> --gtest_filter='Suite.Name'
# and one shard as CTest runs it with ctest -R '<program>/<index>$'.

set(QRD_SHARD_SECONDS 60)

# Seconds each program's tests took, one CTest entry per test, in the sanitizer build on two
# loaded cores (2026-12-17); one process per shard runs them in less. A program missing here
# counts as 60 s.
set(QRD_TEST_SECONDS
    qrd_query_tests=540
    qr4_query_tests=420
    qr4_storage_tables_tests=414
    qr4_core_local_tests=400
    qrd_components_tests=400
    qrd_core_base_tests=332
    qrd_storage_tables_tests=315
    qr4_components_tests=300
    converter_window_tests=300
    qr4_core_base_tests=241
    converter_app_tests=450
    qrd_foundation_tests=196
    qrd_core_local_tests=189
    qrd_storage_pages_tests=176
    qrd_expressions_tests=174
    qr4_expressions_tests=150
    converter_core_tests=150
    qr4_storage_pages_tests=145
    qr4_foundation_tests=136
    qrd_server_tests=180
    qrd_client_tests=120
    qrd_crypto_streams_tests=76
    common_tests=74
    platform_text_tests=65
    qr4_crypto_streams_tests=65
    converter_tools_tests=60
    converter_sql_tests=25
    qrd_crypto_ciphers_tests=52
    qrd_crypto_ciphers_tests.TableCores=52
    platform_db_tests=43
    platform_os_tests=42
    qr4_crypto_ciphers_tests=36
    qr4_crypto_ciphers_tests.TableCores=36
    common_tests.TableCores=20
)

# qrd_test_shards(<program> [SUFFIX <s>] [FILTER <gtest filter>] [TIMEOUT <s>]
#                 [ENVIRONMENT <var=value>...])
# Adds <program><suffix>/<i> for each shard i of the program's tests that the filter selects.
function(qrd_test_shards program)
  cmake_parse_arguments(ARG "" "SUFFIX;FILTER;TIMEOUT" "ENVIRONMENT" ${ARGN})
  set(key "${program}${ARG_SUFFIX}")
  set(seconds ${QRD_SHARD_SECONDS})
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
