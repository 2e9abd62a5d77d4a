# Sources kept out of the unity build's batches (TALVERIN_UNITY): each defines a file-local name
# (in an anonymous namespace, static, or by a file-scope macro) that another source of the same
# target also defines, so the two cannot share a translation unit. Each is compiled alone, as it
# would be without the unity build. A new clash shows as a "redefinition" error in a Unity/unity_*.cxx
# file: add the second file here (or rename the name where it is plainly file-local).
#
# talverin_unity_skip(<folder> <sources...>): the sources (relative to the project root) of the targets
# defined in <folder>.
function(talverin_unity_skip folder)
  if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${folder}/CMakeLists.txt")
    return()
  endif()
  set(files)
  foreach(source IN LISTS ARGN)
    list(APPEND files "${CMAKE_SOURCE_DIR}/${source}")
  endforeach()
  set_source_files_properties(${files} DIRECTORY "${CMAKE_SOURCE_DIR}/${folder}"
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

talverin_unity_skip(platform
    platform/Dialog.cpp platform/DirectInput.cpp platform/MessageBox.cpp platform/Profile.cpp
    platform/Shell.cpp platform/Susie.cpp platform/SystemInfo.cpp platform/Thread.cpp platform/Window.cpp
    platform/X11Display.cpp platform/d3d9/D3D9Adapter.cpp platform/d3d9/D3D9GlBackend.cpp
    platform/d3d9/D3D9GlShader.cpp platform/d3d9/D3D9Ps14.cpp platform/d3d9/D3D9Shader.cpp
    platform/d3d9/GlContext.cpp
    platform/tests/window_test.cpp platform/d3d9/tests/d3d9gl_test.cpp
    platform/d3d9/tests/d3d9glshader_test.cpp)
talverin_unity_skip(squirrel
    squirrel/tests/baselib_api_test.cpp squirrel/tests/callpath_test.cpp
    squirrel/tests/fastpath_test.cpp squirrel/tests/review_vm_test.cpp squirrel/tests/sqvm_api_test.cpp
    squirrel/tests/sqvm_lifetime_test.cpp squirrel/tests/sqvm_loader_test.cpp
    squirrel/tests/vmarith_test.cpp squirrel/compiler/tests/compiler_codegen_test.cpp
    squirrel/compiler/tests/compiler_roundtrip_test.cpp)
# WinMain.cpp calls the program's AppMain(): it must stay an object of its own in the library, linked
# only into a program that has the entry point (a batch with it would drag that call into every test).
talverin_unity_skip(base
    base/Dpath.cpp base/WinMain.cpp
    base/tests/DimgFile_test.cpp base/tests/DimgSusie_test.cpp
    base/imageconv/tests/DimgFrame_test.cpp base/imageconv/tests/DimgResample_test.cpp)
talverin_unity_skip(framework
    framework/image/velImage.cpp framework/input/velInputMapping.cpp framework/video/velVideo.cpp
    framework/input/tests/buttonstate_test.cpp framework/socket/tests/udpsession_test.cpp
    framework/thread/tests/velThread_test.cpp)
talverin_unity_skip(velsprite
    velsprite/tests/velSpriteText_test.cpp velsprite/tests/velSpriteTree_test.cpp)
talverin_unity_skip(script
    script/ScriptTable.cpp
    script/tests/script_signatures_test.cpp)
talverin_unity_skip(app
    app/InputNatives.cpp app/Replay.cpp app/SimpleEngine.cpp
    app/tests/frameloop_test.cpp)
talverin_unity_skip(render3d
    render3d/device/L3DDevice.cpp render3d/device/L3DTexture.cpp
    render3d/core/tests/tvmath_test.cpp render3d/device/tests/l3dtexture_test.cpp)
talverin_unity_skip(model3d
    model3d/L3DGroupData.cpp
    model3d/tests/model_instance_test.cpp model3d/tests/model_load_test.cpp)
talverin_unity_skip(audio
    audio/mpeg/MpaLayer3.cpp
    audio/tests/audio_test.cpp)
talverin_unity_skip(renderer
    renderer/posteffect/PostEffect.cpp
    renderer/tests/golden_test.cpp renderer/tests/shaderpass_test.cpp
    renderer/posteffect/tests/posteffect_test.cpp)
talverin_unity_skip(sprite
    sprite/Sprite1Engine.cpp sprite/Sprite1Natives.cpp
    sprite/tests/sprite1text_test.cpp sprite/tests/sprite2device_test.cpp)
talverin_unity_skip(battle
    battle/Guide.cpp battle/PlayerNatives.cpp battle/PlayerView.cpp battle/Scoretips.cpp
    battle/Stage.cpp battle/SystemNatives.cpp battle/bullet/Bullet.cpp battle/bullet/BulletManager.cpp
    battle/tests/battleframe_test.cpp battle/tests/playernatives_test.cpp
    battle/bullet/tests/flight_test.cpp)
talverin_unity_skip(net
    net/session/NetHost.cpp net/session/NetSpectator.cpp
    net/session/tests/localinput_test.cpp net/session/tests/session_test.cpp
    net/session/tests/spectator_relay_test.cpp net/session/tests/spectator_test.cpp
    net/relay/tests/relaywire_test.cpp)
talverin_unity_skip(map
    map/bullet/BulletManager.cpp map/bullet/QmBulletMotion.cpp map/attack/AttackRecord.cpp
    map/runtime/MapDrawObjects.cpp map/runtime/MapRuntime.cpp map/object/ObjectCollMap.cpp
    map/object/ObjectNatives.cpp
    map/tests/drawobject_test.cpp map/cache/tests/model_cache_test.cpp
    map/collision/tests/collwalk_test.cpp map/collision/tests/mapface_test.cpp)
