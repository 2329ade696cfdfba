# vlmt_highlight: the highlighter hook, the TextMate engine over Oniguruma and the packed grammars.
#
# The grammars of the npm package tm-grammars (permissive licences only) are packed at build time by
# tools/pack-grammars.mjs into a generated source; the licence notices of exactly the packed grammars
# go to notices/grammars.txt in the build folder and are also compiled in (render::grammar_notices).
set(VLMT_GRAMMAR_PACK ${CMAKE_BINARY_DIR}/gen/highlight/grammar_pack.cpp)
set(VLMT_GRAMMAR_NOTICES ${CMAKE_BINARY_DIR}/notices/grammars.txt)
add_custom_command(
  OUTPUT ${VLMT_GRAMMAR_PACK} ${VLMT_GRAMMAR_NOTICES}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/tools/pack-grammars.mjs ${VLMT_NODE_MODULES} ${VLMT_GRAMMAR_PACK} ${VLMT_GRAMMAR_NOTICES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/pack-grammars.mjs ${VLMT_NODE_MODULES}/tm-grammars/package.json
  COMMENT "Packing the TextMate grammars"
  VERBATIM)

vlmt_library(vlmt_highlight
  SOURCES highlight.cpp textmate/fold_free.cpp textmate/grammar.cpp textmate/html.cpp textmate/json_doc.cpp textmate/pack.cpp textmate/prefilter.cpp textmate/regex.cpp
    textmate/registry.cpp textmate/selector.cpp textmate/tokenizer.cpp ${VLMT_GRAMMAR_PACK}
  LIBS PkgConfig::ONIG PkgConfig::BROTLI nlohmann_json::nlohmann_json Threads::Threads)
# The generated pack is one large array per grammar: nothing to optimise or instrument there.
set_source_files_properties(${VLMT_GRAMMAR_PACK} PROPERTIES COMPILE_OPTIONS "-O0;-g0;-fno-sanitize=all")
