// Loading the FBX file into a scene of the FBX layer.
#pragma once

#include "fbx/fbxsdk.h"
#include "platform/platform.h"

namespace korvex {

// Resolves `widePath` to a full path, initialises an importer with its UTF-8 form and
// imports the file into a new scene of `manager`. True: `scene` holds the scene.
// False: the failure has been printed; `scene` is not to be read. The importer is
// destroyed before the function returns, whatever happens.
bool ImportScene(const platform::WideChar* widePath, fbx::FbxManager* manager,
                 fbx::FbxScene*& scene);

}  // namespace korvex
