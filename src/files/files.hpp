#pragma once
// Files and pictures: uploads stored under names derived from their content
// (pictures with thumbnails) and recorded by catalogue statements, served back
// and removed through their eq_doc and eq_pic rows. Routes of /authdata.
#include "core/context_fwd.hpp"
#include "http/context.hpp"

namespace files {

// POST /upload/:id/:name: one document; header optname names the record statement.
void UploadFile(core::AppContext& ctx, http::Context& c);
// POST /uploaderimage: one picture with its thumbnail; header optname is the
// sub-directory and the record statement.
void UploaderImage(core::AppContext& ctx, http::Context& c);
// POST /uploaderTmrImage: one picture from a mixer terminal, recorded by "insertcustompic".
void UploaderTmrImage(core::AppContext& ctx, http::Context& c);
// POST /uploads: several files under their own names in [app] UploadFilesPath.
void UploadFiles(core::AppContext& ctx, http::Context& c);

// GET /getfileraw/:filename
void GetFileRaw(core::AppContext& ctx, http::Context& c);
// GET /downloadfile/:filename (an eq_doc id)
void DownloadFile(core::AppContext& ctx, http::Context& c);
// POST /getoriginimage/:filename (an eq_pic id)
void GetOriginImage(core::AppContext& ctx, http::Context& c);
// GET /getthumbnailimage/:filename (an eq_pic id)
void GetThumbnailImage(core::AppContext& ctx, http::Context& c);
// POST /removeimage
void RemovePicByName(core::AppContext& ctx, http::Context& c);
// POST /removefile/:id
void RemoveFileByName(core::AppContext& ctx, http::Context& c);

}  // namespace files
