#pragma once
// Files and pictures: uploads stored under names derived from their content
// (pictures with thumbnails) and recorded by catalogue statements, served back
// and removed through their eq_doc and eq_pic rows. Routes of /authdata.
#include "app/context.hpp"
#include "http/context.hpp"

namespace files {

// POST /upload/:id/:name: one document; header optname names the record statement.
void UploadFile(app::AppContext& ctx, http::Context& c);
// POST /uploaderimage: one picture with its thumbnail; header optname is the
// sub-directory and the record statement.
void UploaderImage(app::AppContext& ctx, http::Context& c);
// POST /uploaderTmrImage: one picture from a mixer terminal, recorded by "insertcustompic".
void UploaderTmrImage(app::AppContext& ctx, http::Context& c);
// POST /uploads: several files under their own names in [app] UploadFilesPath.
void UploadFiles(app::AppContext& ctx, http::Context& c);

// GET /getfileraw/:filename
void GetFileRaw(app::AppContext& ctx, http::Context& c);
// GET /downloadfile/:filename (an eq_doc id)
void DownloadFile(app::AppContext& ctx, http::Context& c);
// POST /getoriginimage/:filename (an eq_pic id)
void GetOriginImage(app::AppContext& ctx, http::Context& c);
// GET /getthumbnailimage/:filename (an eq_pic id)
void GetThumbnailImage(app::AppContext& ctx, http::Context& c);
// POST /removeimage
void RemovePicByName(app::AppContext& ctx, http::Context& c);
// POST /removefile/:id
void RemoveFileByName(app::AppContext& ctx, http::Context& c);

}  // namespace files
