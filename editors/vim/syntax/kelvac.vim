" Vim syntax file for the kelvac shading language (*.sl). The keywords are the scanner's own:
" every keyword is reserved, and each built-in function is a keyword of the language. The
" built-in variables are ordinary names that a declaration may hide; they are coloured anyway.
if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

" Names are ASCII letters, digits and underscores; other bytes are no part of a word.
syn iskeyword a-z,A-Z,48-57,_

syn keyword kelvacConditional if else
syn keyword kelvacRepeat      while for do
syn keyword kelvacStatement   break continue return illuminance
syn keyword kelvacType        void float color point normal vector string
syn keyword kelvacStorageClass output extern varying uniform
syn keyword kelvacShaderType  surface iso_function displacement
syn keyword kelvacConstant    PI

syn keyword kelvacFunction abs acos ambient area asin atan atmosphere calculatenormal ceil
syn keyword kelvacFunction cellnoise clamp comp cos ctransform degrees depth Deriv diffuse
syn keyword kelvacFunction distance Du Dv exp faceforward floor fresnel inversesqrt length
syn keyword kelvacFunction lightsource log max min mix mod noise normalize ntransform phong
syn keyword kelvacFunction pnoise pow printf ptlined radians random reflect refract rotate
syn keyword kelvacFunction round setcomp setxcomp setycomp setzcomp sign sin smoothstep
syn keyword kelvacFunction specular specularbrdf spline sqr sqrt step tan trace transform
syn keyword kelvacFunction vtransform xcomp ycomp zcomp

syn keyword kelvacBuiltinVariable Cs Os P N Ng I Ci Oi s t u v du dv time E Cl L As iso_val

" A number is digits with an optional fraction, or a fraction alone, with an optional
" exponent. Digits that end a name (ring_2, x10) are part of the name.
syn match kelvacNumber "\%(\w\)\@<!\d\+\%(\.\d*\)\=\%([eE][+-]\=\d\+\)\="
syn match kelvacNumber "\.\d\+\%([eE][+-]\=\d\+\)\="

" A string stays on its line and holds only these escapes; the text is kept as written.
syn match kelvacEscape contained +\\["%'0-7?\\abfnrtv]+
syn match kelvacBadEscape contained +\\[^"%'0-7?\\abfnrtv]+
syn region kelvacString start=+"+ skip=+\\\\\|\\"+ end=+"+ oneline contains=kelvacEscape,kelvacBadEscape

" Block comments do not nest; one that is never closed runs to the end of the file.
syn keyword kelvacTodo contained TODO FIXME XXX
syn region kelvacComment start="/\*" end="\*/" contains=kelvacTodo,@Spell
syn match kelvacLineComment "//.*$" contains=kelvacTodo,@Spell
syn sync ccomment kelvacComment minlines=50

" The preprocessor that KELVACPP names reads these lines before the compiler does.
syn match kelvacInclude "^\s*#\s*include\>"
syn match kelvacPreProc "^\s*#\s*\%(define\|undef\|if\|ifdef\|ifndef\|elif\|else\|endif\|error\|warning\|pragma\|line\)\>"

hi def link kelvacConditional     Conditional
hi def link kelvacRepeat          Repeat
hi def link kelvacStatement       Statement
hi def link kelvacType            Type
hi def link kelvacStorageClass    StorageClass
hi def link kelvacShaderType      Structure
hi def link kelvacConstant        Constant
hi def link kelvacFunction        Function
hi def link kelvacBuiltinVariable Identifier
hi def link kelvacNumber          Float
hi def link kelvacString          String
hi def link kelvacEscape          SpecialChar
hi def link kelvacBadEscape       Error
hi def link kelvacTodo            Todo
hi def link kelvacComment         Comment
hi def link kelvacLineComment     Comment
hi def link kelvacInclude         Include
hi def link kelvacPreProc         PreProc

let b:current_syntax = "kelvac"
let &cpo = s:cpo_save
unlet s:cpo_save
