# How fast the tree builds from nothing (a fresh clone on two cores is what CI
# runs), kept in this one file so no folder's CMakeLists.txt needs a switch.
#
# - Unity batches: each target's C++ sources are compiled a few at a time as
#   one translation unit, so the heavy headers every file includes (JSON,
#   asio, GoogleTest, fmt) are read and instantiated once per batch instead
#   of once per file. A source that cannot share a batch is named in
#   ORVEK_UNITY_APART below with the reason, and compiled on its own;
#   -DORVEK_UNITY_BUILD=OFF gives one translation unit per file (quicker
#   rebuilds after touching a single file).
# - The LLVM linker where the machine has it: the many test programs link the
#   same large static libraries, which GNU ld links several times slower.
option(ORVEK_UNITY_BUILD "Compile each target's C++ sources in batches" ON)
set(ORVEK_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
if(ORVEK_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ORVEK_UNITY_BATCH_SIZE})
  # A batch includes its sources as if they were headers, so GCC would warn
  # about every class of a source whose member type is private to that file.
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
endif()

option(ORVEK_FAST_LINKER "Link with lld when the compiler can" ON)
if(ORVEK_FAST_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" ORVEK_HAVE_LLD)
  if(ORVEK_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Sources compiled apart from their target's batches: target, source (from the
# top of the tree), and why, one row each.
set(ORVEK_UNITY_APART
  # oniguruma.h defines UChar as a macro; ICU's headers, which the other
  # tokenizer sources include, declare a type of that name.
  zorvin_gliner zorvin/src/gliner/onig_regex.cpp
  # Its is_mark and that of paragraphs.cpp, each private to its file,
  # take different characters.
  orvek_documents_pdf apps/desktop/src/documents/pdf/glyphs.cpp
  # Exported, paragraph and run_of, private to each, differ from those of
  # masking_export_docx_test.cpp.
  orvek_masking_export_tests apps/desktop/tests/documents/masking_export_inplace_test.cpp
  # Its zorvin_call differs from that of masking_export_carriers_test.cpp.
  orvek_masking_export_tests apps/desktop/tests/documents/masking_export_e2e_test.cpp
  # Its Json is nlohmann's ordered_json, that of export_commands_test.cpp the
  # sorted one.
  orvek_commands_tests apps/desktop/tests/commands/rule_commands_test.cpp
)

# Targets compiled one file per unit, and why.
set(ORVEK_UNITY_OFF
  # Each command group's file names its table's shorthands (PNC, opt, T, Json)
  # and its list function privately, each in its own way.
  orvek_commands
)

# Called once every target exists (the end of the top-level CMakeLists.txt).
function(orvek_unity_exceptions)
  if(NOT ORVEK_UNITY_BUILD)
    return()
  endif()
  foreach(target ${ORVEK_UNITY_OFF})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  set(rows ${ORVEK_UNITY_APART})
  while(rows)
    list(POP_FRONT rows target source)
    if(TARGET ${target})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endwhile()
endfunction()
