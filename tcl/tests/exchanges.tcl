# Management exchanges of a script on a booted host (VELK_ROOT set by the caller), one per
# line of the file named by argv: "label board command envelope path value ...".  For each,
# the envelope from its class command, its fields set by path, ioctl with the linked
# command code, and the whole envelope read back in place, one line per value:
# "label<TAB>path<TAB>value", the ioctl's answer as the path "rc".
#
# A path names a field, a field of a nested record ("config.hangup"), in what is read
# back also a field of an element of a record array ("directory.7.number"), or a word of
# anything that has no u32 or u8 accessor of its own ("mode.w0": bytes, u32 arrays and
# records without a family), read and written with word_at and set_word.
#
# Then a trace header stamped with an adapter state's uptime and wrapped with -this:
# "trace-header<TAB>path<TAB>value" for its time stamp beside the state's uptime.
source [file join [file dirname [info script]] common.tcl]
load_tclvkkm
source $::env(TCLVKKM_FAMILIES)

foreach f $families { set family([lindex $f 0]) [lrange $f 1 2] }

proc field_of {type name} {
  foreach f [lindex $::family($type) 0] {
    if {[lindex $f 0] eq $name} { return $f }
  }
  error "$type has no field $name"
}

proc words {address bytes label path} {
  for {set at 0} {$at < $bytes} {incr at 4} {
    puts "$label\t$path.w[expr {$at / 4}]\t[word_at [expr {$address + $at}]]"
  }
}

proc field_bytes {kind type count} {
  switch -- $kind {
    bytes { return $count }
    u32s { return [expr {4 * $count}] }
    default { return $::bare_size($type) }
  }
}

# The size of each record type that has no family, from the field that nests it: the field
# runs to the next field or to the end of its record.
foreach f $families {
  lassign $f t fields size
  foreach g $fields {
    lassign $g name kind ftype offset
    if {$kind ne "record" || [info exists family($ftype)]} continue
    set next $size
    foreach h $fields {
      if {[lindex $h 3] > $offset && [lindex $h 3] < $next} { set next [lindex $h 3] }
    }
    set bare_size($ftype) [expr {$next - $offset}]
  }
}

# Every value of record ptr of type, read through its accessors in place.
proc dump {type ptr label prefix} {
  set base [address_of $ptr]
  foreach f [lindex $::family($type) 0] {
    lassign $f name kind ftype offset count
    set path $prefix$name
    switch -- $kind {
      u32 - u8 { puts "$label\t$path\t[${type}_${name}_get $ptr]" }
      record - records {
        set inside [${type}_${name}_get $ptr]
        if {![info exists ::family($ftype)]} {
          words [address_of $inside] [field_bytes $kind $ftype $count] $label $path
        } elseif {$kind eq "record"} {
          dump $ftype $inside $label $path.
        } else {
          set esize [lindex $::family($ftype) 1]
          for {set i 0} {$i < $count} {incr i} {
            dump $ftype [ptr_of [expr {[address_of $inside] + $i * $esize}] _${ftype}_p] $label $path.$i.
          }
        }
      }
      default { words [address_of [${type}_${name}_get $ptr]] [field_bytes $kind $ftype $count] $label $path }
    }
  }
}

# Sets the value at path inside record ptr of type.
proc write {type ptr path value} {
  set rest [lassign [split $path .] name]
  lassign [field_of $type $name] name kind ftype
  if {$rest eq {}} {
    return [${type}_${name}_set $ptr $value]
  }
  set inside [${type}_${name}_get $ptr]
  if {[string match w* [lindex $rest 0]]} {
    set word [string range [lindex $rest 0] 1 end]
    return [set_word [expr {[address_of $inside] + 4 * $word}] $value]
  }
  write $ftype $inside [join $rest .] $value
}

set exchanges [open [lindex $argv 0]]
while {[gets $exchanges line] >= 0} {
  set writes [lassign $line label board command envelope]
  set fd [openfd /dev/VELKras/vkdxb_mgmt$board 2]
  set object [$envelope]
  foreach {path value} $writes { write $envelope $object $path $value }
  puts "$label\trc\t[ioctl $fd [set ::$command] [$object cget -this]]"
  dump $envelope $object $label ""
  rename $object ""
  closefd $fd
}
close $exchanges

set fd [openfd /dev/VELKras/vkdxb_mgmt2 2]
get_adapter_state_t state
ioctl $fd $GET_ADAPTER_STATE [state cget -this]
closefd $fd
set uptime [adapter_state_t_uptime_get [get_adapter_state_t_state_get [state cget -this]]]
set record [new_TRACE_HEADER_T]
TRACE_HEADER_T_time_stamp_set $record $uptime
set header [TRACE_HEADER_T -this [string map {TRACE_HEADER_T trace_header_t} $record]]
$header configure -data_type $DCHAN_RXTX_DATA -sequence 1
words [address_of [$header cget -time_stamp]] 8 trace-header time_stamp
words [address_of $uptime] 8 trace-header uptime
puts "trace-header\tseconds\t[adapter_state_t_uptime_var_get [get_adapter_state_t_state_get [state cget -this]] seconds]"
puts "trace-header\tdata_type\t[$header cget -data_type]"
rename $header ""
delete_TRACE_HEADER_T $record
rename state ""
