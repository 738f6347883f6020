#pragma once
// Files and pictures: uploads stored under names derived from their content
// (pictures with thumbnails) and recorded by catalogue statements, served back
// and removed through their eq_doc and eq_pic rows. Routes of /authdata.
#include "endpoint/pipeline.hpp"

namespace files {

// POST /upload/:id/:name: one document; header optname names the record statement.
endpoint::Result UploadFile(endpoint::Request& r);
// POST /uploaderimage: one picture with its thumbnail; header optname is the
// sub-directory and the record statement.
endpoint::Result UploaderImage(endpoint::Request& r);
// POST /uploaderTmrImage: one picture from a mixer terminal, recorded by "insertcustompic".
endpoint::Result UploaderTmrImage(endpoint::Request& r);
// POST /uploads: several files under their own names in [app] UploadFilesPath.
endpoint::Result UploadFiles(endpoint::Request& r);

// GET /getfileraw/:filename
endpoint::Result GetFileRaw(endpoint::Request& r);
// GET /downloadfile/:filename (an eq_doc id)
endpoint::Result DownloadFile(endpoint::Request& r);
// POST /getoriginimage/:filename (an eq_pic id)
endpoint::Result GetOriginImage(endpoint::Request& r);
// GET /getthumbnailimage/:filename (an eq_pic id)
endpoint::Result GetThumbnailImage(endpoint::Request& r);
// POST /removeimage
endpoint::Result RemovePicByName(endpoint::Request& r);
// POST /removefile/:id
endpoint::Result RemoveFileByName(endpoint::Request& r);

}  // namespace files
