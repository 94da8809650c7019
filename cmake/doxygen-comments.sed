# Doxygen input filter for the headers, which document themselves with plain line comments. A comment on
# lines of its own documents the declaration after it; a comment after a member, on the member's line,
# documents that member. Angle brackets in comments ("<product root>") are text, not HTML.
s#^\([[:space:]]*\)//\([^/!]\)#\1///\2#
s#^\([[:space:]]*\)//$#\1///#
/^[[:space:]]*\/\/\//{
  s#<#\&lt;#g
  s#>#\&gt;#g
}
s#\([;,{]\)[[:space:]]*//[[:space:]]\(.*\)$#\1 ///< \2#
:member
s#\(///< [^<>]*\)<#\1\&lt;#
s#\(///< [^<>]*\)>#\1\&gt;#
t member
