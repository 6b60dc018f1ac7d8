# Third-party libraries: Debian packages through find_package / pkg-config, and
# the native libraries that scripts/deps.sh places in ORVEK_DEPS.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

# The desktop application's libraries.
if(ORVEK_BUILD_DESKTOP)
  find_package(spdlog REQUIRED)
  find_package(TBB REQUIRED)
  find_package(yaml-cpp REQUIRED)
  find_package(CURL REQUIRED)
  find_package(LibArchive REQUIRED)
  pkg_check_modules(ORVEK_RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
  pkg_check_modules(ORVEK_LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
  pkg_check_modules(ORVEK_LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
  pkg_check_modules(ORVEK_UCHARDET REQUIRED IMPORTED_TARGET GLOBAL uchardet)
  pkg_check_modules(ORVEK_POPPLER_CPP REQUIRED IMPORTED_TARGET GLOBAL poppler-cpp)
  pkg_check_modules(ORVEK_LIBPNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
  pkg_check_modules(ORVEK_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
  # The window, and the embedded page's compression.
  pkg_check_modules(ORVEK_WEBKIT REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
  pkg_check_modules(ORVEK_BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
  # Tests and benchmarks: the loopback HTTP server.
  pkg_check_modules(ORVEK_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()

# ONNX Runtime: the library from the npm package, headers from Debian's -dev package.
set(ORVEK_ORT_LIB "${ORVEK_DEPS}/lib/libonnxruntime.so.1")
set(ORVEK_ORT_INCLUDE "${ORVEK_DEPS}/include/onnxruntime")
if(NOT EXISTS "${ORVEK_ORT_LIB}" OR NOT EXISTS "${ORVEK_ORT_INCLUDE}/onnxruntime_c_api.h")
  message(FATAL_ERROR "ONNX Runtime not found in ${ORVEK_DEPS}: run scripts/deps.sh")
endif()
add_library(orvek_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(orvek_onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ORVEK_ORT_LIB}"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVEK_ORT_INCLUDE}")

# llama.cpp (CPU backends are loaded at run time from ORVEK_LLAMA_LIBDIR).
set(ORVEK_LLAMA_LIBDIR "${ORVEK_DEPS}/llama/lib")
set(ORVEK_LLAMA_INCLUDE "${ORVEK_DEPS}/llama/include")
if(NOT EXISTS "${ORVEK_LLAMA_INCLUDE}/llama.h")
  message(FATAL_ERROR "llama.cpp not found in ${ORVEK_DEPS}: run scripts/deps.sh")
endif()
file(GLOB _llama_so "${ORVEK_LLAMA_LIBDIR}/libllama.v*.so")
file(GLOB _ggml_so "${ORVEK_LLAMA_LIBDIR}/libggml.v*.so")
add_library(orvek_ggml_base SHARED IMPORTED GLOBAL)
set_target_properties(orvek_ggml_base PROPERTIES
  IMPORTED_LOCATION "${ORVEK_LLAMA_LIBDIR}/libggml-base.so"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVEK_LLAMA_INCLUDE}")
add_library(orvek_ggml SHARED IMPORTED GLOBAL)
set_target_properties(orvek_ggml PROPERTIES
  IMPORTED_LOCATION "${_ggml_so}"
  INTERFACE_LINK_LIBRARIES orvek_ggml_base)
add_library(orvek_llama SHARED IMPORTED GLOBAL)
set_target_properties(orvek_llama PROPERTIES
  IMPORTED_LOCATION "${_llama_so}"
  INTERFACE_LINK_LIBRARIES orvek_ggml)

set(ORVEK_OCR_NETWORKS "${ORVEK_DEPS}/ocr")
# The cached recognition networks (Latin ones; scripts/deps.sh fetches them)
# and the names zorvin looks for them under: role=cached=served. The build
# layout links them beside the programs; tests and benchmarks read the same
# rows from the generated header <orvek/ocr_networks.h> (target
# orvek_ocr_networks).
set(ORVEK_OCR_NETWORK_LINKS
  "det=ch_PP-OCRv4_det_infer.onnx=PP-OCRv5_det_mobile.onnx"
  "cls=ch_ppocr_mobile_v2.0_cls_infer.onnx=ch_ppocr_mobile_v2.0_cls.onnx"
  "rec=ch_PP-OCRv4_rec_infer.onnx=en_PP-OCRv5_rec_mobile.onnx"
  "dict=ppocr_keys_v1.txt=ppocr_keys_v1.txt")
set(ORVEK_OCR_NETWORK_ROWS "")
foreach(_row ${ORVEK_OCR_NETWORK_LINKS})
  string(REPLACE "=" ";" _row "${_row}")
  list(GET _row 0 _role)
  list(GET _row 1 _cached)
  list(GET _row 2 _served)
  string(APPEND ORVEK_OCR_NETWORK_ROWS "    {\"${_role}\", \"${_cached}\", \"${_served}\"},\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ocr_networks.h.in
  ${CMAKE_BINARY_DIR}/generated/ocr_networks/orvek/ocr_networks.h @ONLY)
add_library(orvek_ocr_networks INTERFACE)
target_include_directories(orvek_ocr_networks INTERFACE ${CMAKE_BINARY_DIR}/generated/ocr_networks)

# Every program that links the cached libraries finds them at run time.
set(CMAKE_BUILD_RPATH "${ORVEK_DEPS}/lib;${ORVEK_LLAMA_LIBDIR}")

# zorvin's span model: the tokenizer's pre-tokenizer patterns.
pkg_check_modules(ZORVIN_ONIG REQUIRED IMPORTED_TARGET oniguruma)

# zorvin's text recognition. OpenCV: Debian's per-module -dev packages ship
# headers and libraries but no CMake package file, so the three modules are
# found directly.
find_path(ZORVIN_OCR_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(zorvin_ocr_opencv INTERFACE)
target_include_directories(zorvin_ocr_opencv SYSTEM INTERFACE ${ZORVIN_OCR_OPENCV_INCLUDE})
foreach(module imgcodecs imgproc core)
  find_library(ZORVIN_OCR_OPENCV_${module} opencv_${module} REQUIRED)
  target_link_libraries(zorvin_ocr_opencv INTERFACE ${ZORVIN_OCR_OPENCV_${module}})
endforeach()
pkg_check_modules(ZORVIN_OCR_CLIPPER REQUIRED IMPORTED_TARGET polyclipping)
find_package(GIF REQUIRED)
# Text drawn with cairo/Pango: the desktop's masked PDF writer, and the pages
# of the recognition tests and benchmark.
pkg_check_modules(ORVEK_PANGOCAIRO REQUIRED IMPORTED_TARGET GLOBAL pangocairo cairo-pdf)
# The span-model benchmark's peer tokenizer; the benchmark is skipped without it.
pkg_check_modules(ZORVIN_BENCH_SPM QUIET IMPORTED_TARGET sentencepiece)
