# Fails unless the shared object exports the entry points and no internal
# class of the library.
execute_process(COMMAND nm -DC --defined-only ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
foreach(entry "RegisterInTesselInterface" "KLInitialize_foundation_extdata_matrix_data"
              "KLTerminate_foundation_extdata_matrix_data" "eraseState" "runUnitTests"
              "coretypes::array::Array")
  string(FIND "${symbols}" "${entry}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "entry point ${entry} is not exported")
  endif()
endforeach()
# The string-array template instance is shared with the string library: its
# members, not just its name, must be reachable.
foreach(member "coretypes::array::Array<[^\n]*>::push_back\\("
               "coretypes::array::Array<[^\n]*>::resize\\("
               "coretypes::array::ArrayBase<[^\n]*>::getDimensionsSpan\\(\\) const")
  if(NOT symbols MATCHES "${member}")
    message(FATAL_ERROR "no exported member of the string-array instance matches ${member}")
  endif()
endforeach()
# The data-array API's reference base and the reference over a held value:
# this library ships their behaviour, and the host only declares them.
foreach(member "tessel::data::detail::ReferenceImpl::ReferenceImpl\\("
               "tessel::data::detail::ReferenceImpl::getArrayType\\(\\)"
               "tessel::data::detail::ReferenceImpl::getLinearIndex\\(\\)"
               "tessel::data::impl::ReferenceImplArrayProvider<0>::prepareForWriting\\(\\)")
  if(NOT symbols MATCHES "${member}")
    message(FATAL_ERROR "the library does not export ${member}")
  endif()
  if(HOST_LIB)
    execute_process(COMMAND nm -DC --defined-only ${HOST_LIB} OUTPUT_VARIABLE host_symbols)
    if(host_symbols MATCHES "${member}")
      message(FATAL_ERROR "the host defines ${member} itself")
    endif()
  endif()
endforeach()
foreach(internal "InTesselImpl" "ClassInfoQxImpl" "ValueObjectQxImpl" "PropertyListQx" "ThreadInterface"
                 "PropertyReferenceImpl")
  string(FIND "${symbols}" "${internal}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "internal class ${internal} is exported")
  endif()
endforeach()
