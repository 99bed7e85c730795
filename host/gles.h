// gles.h - the desktop OpenGL that the frame code calls, on OpenGL ES 3.0.
//
// frame.cpp, text.cpp and font_table.cpp are written for a compatibility
// context (GL 1.1 functions linked directly, later ones through gl_proc).
// Linked with gles.cpp they run on an OpenGL ES 3.0 context (or WebGL2)
// unchanged, with the program translated to GLSL ES 3.00 (library
// shader_es):
//
//   void *gl_proc(const char *name) { return gles_proc(name); }  // the backend's
//   // then, with an ES 3.0 context current, as on the desktop:
//   text_init(dc); intro_init(); program_init(); frame_draw_window(t);
//
// Defined here with C linkage and the signatures of <GL/gl.h>, from ES 3.0
// calls alone:
//   glLoadIdentity glScalef glTranslatef
//       the modelview matrix, of scales and translations only
//   glRects
//       the rectangle through the modelview, drawn as a quad by a vertex
//       shader of the layer's own with the current program's fragments
//   glGenLists glNewList glBegin(GL_TRIANGLES) glVertex2f glEnd glEndList
//   glListBase glCallLists(GL_UNSIGNED_BYTE) glDeleteLists
//       display lists as ranges of triangles followed by a translation along
//       x (a glyph and its advance); glCallLists draws each list's triangles
//       through the modelview in white, through a program of the layer's
//       own (where the desktop draws them with program 0's fixed pipeline),
//       then moves the modelview on by the advance
// and, for names asked of gles_proc (the backend's gl_proc):
//   glCreateShaderProgramv   a fragment shader compiled and linked with the
//                            layer's vertex shader (after the fragment
//                            shader's version line); sampler tex on unit 0
//                            and noiseTex on unit 1 (the desktop program's
//                            bindings, which GLSL ES 3.00 cannot state)
//   glUseProgram             ES's, the program kept for the calls below
//   glUniform2f              location 1 is the current program's uU (the
//                            desktop program's explicit location)
//   glProgramUniform1f       through glUseProgram, location 1 as above
//   glGetProgramInfoLog      the shader's compile log where it failed
//   glGenProgramPipelines glBindProgramPipeline glUseProgramStages
//                            no-ops: every program is whole
//   the ES functions of the same name for the others frame.cpp, text.cpp,
//   headless_es.cpp and the tests ask for: glActiveTexture,
//   glBindFramebuffer, glBindRenderbuffer, glBlitFramebuffer,
//   glCheckFramebufferStatus, glFramebufferRenderbuffer,
//   glFramebufferTexture2D, glGetProgramiv, glGetShaderInfoLog,
//   glRenderbufferStorage
// and a null pointer for any other name.
//
// The ES 3.0 functions that the layer, frame.cpp and text.cpp call, none of
// them defined here: natively they come from libGLESv2, in the browser one
// import each from WebGL2:
//   glActiveTexture glAttachShader glBindBuffer glBindFramebuffer
//   glBindRenderbuffer glBindTexture glBlitFramebuffer glBufferData
//   glCheckFramebufferStatus glClear glColorMask glCompileShader glCopyTexImage2D glCreateProgram
//   glCreateShader glDeleteShader glDetachShader glDisableVertexAttribArray
//   glDrawArrays glEnableVertexAttribArray glFramebufferRenderbuffer
//   glFramebufferTexture2D glGenBuffers glGetIntegerv glGetProgramInfoLog
//   glGetProgramiv glGetShaderInfoLog glGetShaderiv glGetUniformLocation
//   glLinkProgram glRenderbufferStorage glShaderSource glTexImage2D
//   glTexParameteri glUniform1f glUniform1i glUniform2f glUniform4f
//   glUseProgram glVertexAttrib4f glVertexAttribPointer glViewport
// (the show's frame loop adds glFinish).
//
// Object names: the frame code binds textures 1 to 3, framebuffers 1 to 3
// and renderbuffer 1 without generating them, and reads framebuffer names
// back through glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING). OpenGL ES 3.0
// creates a texture, framebuffer or renderbuffer on the first bind of an
// unused name, so the names pass straight through; WebGL2, which has
// objects instead of names, needs its binding to map the integers to
// objects and back. The layer's own buffer, shaders and programs are
// generated as ES asks. Texture 2 is RGBA32F, drawn into and filtered
// linearly: ES 3.0 needs EXT_color_buffer_float and OES_texture_float_linear
// for that (Mesa offers both; WebGL2 must enable them).
#pragma once

// The layer's function or the ES function for an entry point's name, as
// above; null for names it does not know.
extern "C" void *gles_proc(const char *name);

// Forgets the layer's programs, shaders and glyph buffer after the context
// lost them (a browser's WebGL context can be lost and restored): the next
// calls make them anew. The display lists' triangles stay, kept here, and
// are put into the new buffer on the next glCallLists.
void gles_forget();
