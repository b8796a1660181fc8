# Shared by the tclvkkm test files: tcltest, the extension (TCLVKKM_LIB), and the end of
# a file with an exit status that ctest sees.
package require tcltest 2.5
namespace import ::tcltest::*

proc load_tclvkkm {} {
  load $::env(TCLVKKM_LIB)
}

# Ends the file: cleanupTests, then status 1 when a test failed.
proc finish {} {
  set failed $::tcltest::numTests(Failed)
  cleanupTests
  exit [expr {$failed != 0}]
}

# The error text of a script that must fail.
proc error_of {script} {
  if {[catch {uplevel 1 $script} message] != 1} {
    return "no error: $message"
  }
  return $message
}

# The address in a pointer string, as an integer.
proc address_of {ptr} {
  if {![regexp {^_([0-9a-f]+)_} $ptr -> hex]} {
    return -1
  }
  return [expr {"0x$hex"}]
}

# The pointer string of address with tag (as the extension formats it).
proc ptr_of {address tag} {
  if {$address == 0} {
    return NULL
  }
  return [format "_%llx%s" $address $tag]
}

# The u32 word at an address inside a record of the extension, read and written through a
# pointer string that names the word as a modem_nationality_t, a record of one u32 field.
proc word_ptr {address} { ptr_of $address _modem_nationality_t_p }
proc word_at {address} { modem_nationality_t_country_code_get [word_ptr $address] }
proc set_word {address value} { modem_nationality_t_country_code_set [word_ptr $address] $value }
