# The text as a C++ string literal in out_var: backslashes and quotes escaped, line breaks and
# tabs written as escapes.
function(pelorin_cxx_string_literal text out_var)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out_var} "\"${text}\"" PARENT_SCOPE)
endfunction()


# pelorin_compile_catalogue(SOURCE NAME OUT_VAR): C++ text that defines NAME, an array of
# ::platform::i18n::CompiledMessage with every message of the catalogue SOURCE (a JSON array of
# objects with the texts "id" and "translation"), sorted by id, for Bundle::AddCompiledCatalogue.
# The program then has its messages at start without unpacking or parsing anything. An id given
# twice keeps its last translation, as the bundle's parser does. A file that is not such a
# catalogue stops the configure step; editing it re-runs that step.
function(pelorin_compile_catalogue source name out_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} json)
  string(JSON count ERROR_VARIABLE json_error LENGTH "${json}")
  if(json_error)
    message(FATAL_ERROR "${source}: not a JSON array of translations: ${json_error}")
  endif()
  set(keys "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      string(JSON id_type ERROR_VARIABLE json_error TYPE "${json}" ${index} id)
      string(JSON text_type ERROR_VARIABLE text_error TYPE "${json}" ${index} translation)
      if(json_error OR text_error OR NOT id_type STREQUAL "STRING" OR
         NOT text_type STREQUAL "STRING")
        message(FATAL_ERROR "${source}: entry ${index} lacks a text \"id\" or \"translation\"")
      endif()
      string(JSON id GET "${json}" ${index} id)
      string(JSON text GET "${json}" ${index} translation)
      # Keyed by the id's bytes in hexadecimal, whose order is the order of the bytes (the order
      # of std::string_view), whatever characters the id holds.
      if(id STREQUAL "")
        message(FATAL_ERROR "${source}: entry ${index} has an empty id")
      endif()
      string(HEX "${id}" key)
      pelorin_cxx_string_literal("${id}" id_of_${key})
      pelorin_cxx_string_literal("${text}" text_of_${key})
      list(APPEND keys ${key})
    endforeach()
  endif()
  if(keys STREQUAL "")
    message(FATAL_ERROR "${source}: a catalogue without messages")
  endif()
  list(REMOVE_DUPLICATES keys)
  list(SORT keys)
  set(body "constexpr ::platform::i18n::CompiledMessage ${name}[] = {\n")
  foreach(key IN LISTS keys)
    string(APPEND body "    {${id_of_${key}}, ${text_of_${key}}},\n")
  endforeach()
  string(APPEND body "};\n")
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()
