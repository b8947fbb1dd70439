// BuiltInStringsTables.h: the framework's built-in texts: 35 ids, each with its text in the
// nine languages of kBuiltInLanguages, in that order. Included by BuiltInStrings.cpp only.
//
// The texts are kept exactly as the framework has always shown them, quirks included: the
// French REDO_IN_PROGRESS ends with the one-character ellipsis, the Korean STARTUP_ERROR with a
// blank, and every translation keeps the English text's placeholders in the same order.
#pragma once

#include <cstdint>

namespace ZQ {
namespace builtin {

// English, Spanish, German, Japanese, French, Italian, Korean, Chinese (Traditional),
// Chinese (Simplified).
inline constexpr uint32_t kBuiltInLanguages[9] = {9, 10, 7, 17, 12, 16, 18, 0x7C04, 4};

// One row of the table, a plain aggregate of pointers to string literals. The literals live as
// long as the program, so a row owns nothing and needs no clean-up. BuildEntries turns each row
// into one LStringTable entry, pairing texts[i] with kBuiltInLanguages[i]: texts[2] is entered
// under 7, the German text. Nothing else ties a text to its language, so swapping two texts in a
// row shows the wrong language without any error. Adding a language means extending both arrays of
// nine and putting the new text at the same position in every row.
struct BuiltInText {
  // The key the row is entered and looked up under. Ids must be unique across the table, and a
  // caller of FormatTableText must spell one exactly: an id that is not found here gives an empty
  // string, even if the table passed in has a text for it. Renaming an id therefore means changing
  // its callers as well, and a skin's replacement text under the old name would no longer be
  // found.
  const char16_t* id;
  // All nine must be given. An initializer with fewer compiles, and leaves null pointers at the
  // end that BuildEntries would pass to WideString; one with more does not compile.
  // FormatTableText takes the English text's conversions as the reference and compares spelling
  // and order, so "%d" and "%08d" count as different. For GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT
  // the list is "%d", "%s" in every language. The match matters most here, because the built-in
  // text is the fallback and is formatted without a further check: a translation with the two
  // swapped would read the error number as a string pointer.
  const char16_t* texts[9];  // in the order of kBuiltInLanguages
};

// BuildEntries loops over the whole array, whose length comes from the initializer, so a new row
// needs no count changed, and lookups go by id, so the order of rows is free. A row whose texts
// have no conversions, such as EDIT_CUT, yields an empty list, so a replacement for it may not
// contain any either. Since FormatTableText runs even such plain texts through the formatter, a
// literal percent sign must be written "%%": a text ending in a single "%" is rejected by
// Conversions. Singular and plural units are separate ids even where a language uses one word, as
// Japanese does for hours.
inline constexpr BuiltInText kBuiltInTexts[] = {
    {u"UNDO_IN_PROGRESS",
     {
         u"Undo in progress...",
         u"Deshaciendo...",
         u"Rückgängig wird ausgeführt...",
         u"元に戻しています...",
         u"Annulation en cours...",
         u"Annullamento in corso...",
         u"실행 취소 진행 중...",
         u"復原中...",
         u"取消进行中..."
     }},
    {u"REDO_IN_PROGRESS",
     {
         u"Redo in progress...",
         u"Rehaciendo...",
         u"Wiederholen wird ausgeführt...",
         u"やり直しています...",
         u"Rétablissement en cours…",
         u"Ripetizione in corso...",
         u"재실행 진행 중...",
         u"取消復原中...",
         u"重做进行中..."
     }},
    {u"EXCEPTION_ID",
     {
         u"The application has encountered Error ID %d.  Please contact Brevo Technical Support.",
         u"La aplicación devolvió un error. ID: %d.  Ponte en contacto con el soporte técnico de Brevo.",
         u"Der Fehler mit der ID %d ist aufgetreten.  Bitte kontaktieren Sie den Technischen Support von Brevo.",
         u"アプリケーションでエラーID %d が発生しました。  Brevo テクニカル サポートにご連絡ください。",
         u"L'application a rencontré l'erreur ID %d.  Veuillez contacter l'assistance technique de Brevo.",
         u"Si è verificato l'errore ID %d nell'applicazione.  Rivolgersi al servizio di assistenza tecnica di Brevo.",
         u"해당 어플리케이션에 오류 ID %d가 발생했습니다.  Brevo 기술 지원에 연락하시기 바랍니다.",
         u"應用程式發生錯誤 ID %d。  請聯絡 Brevo 技術支援。",
         u"该应用程序遇到错误 ID %d。  请联系 Brevo 技术支持。"
     }},
    {u"EDIT_CUT",
     {
         u"Cut",
         u"Cortar",
         u"Ausschneiden",
         u"切り取り",
         u"Couper",
         u"Taglia",
         u"자르기",
         u"剪下",
         u"剪切"
     }},
    {u"EDIT_COPY",
     {
         u"Copy",
         u"Copiar",
         u"Kopieren",
         u"コピー",
         u"Copier",
         u"Copia",
         u"복사",
         u"複製",
         u"拷贝"
     }},
    {u"EDIT_PASTE",
     {
         u"Paste",
         u"Pegar",
         u"Einfügen",
         u"貼り付け",
         u"Coller",
         u"Incolla",
         u"붙여넣기",
         u"貼上",
         u"粘贴"
     }},
    {u"EDIT_DELETE",
     {
         u"Delete",
         u"Eliminar",
         u"Löschen",
         u"削除",
         u"Effacer",
         u"Elimina",
         u"삭제",
         u"刪除",
         u"删除"
     }},
    {u"STARTUP_ERROR",
     {
         u"The application encountered problems during startup and will now close.",
         u"La aplicación ha detectado un problema al iniciarse y se cerrará.",
         u"Es traten Probleme während des Startens auf. Die Anwendung wird jetzt geschlossen.",
         u"起動中にアプリケーションに問題が発生したため、終了します。",
         u"L'application a rencontré des problèmes lors du démarrage et va se fermer.",
         u"Si sono verificati errori durante l'avvio dell'applicazione e questa verrà chiusa.",
         u"어플리케이션 시작 도중에 오류가 발생하여 종료됩니다. ",
         u"應用程式在啟動時發生問題且現在將關閉。",
         u"该应用程序在启动中遇到问题，将会立即关闭。"
     }},
    {u"STARTUP_ERROR_CAPTION",
     {
         u"Error",
         u"Error",
         u"Fehler",
         u"エラー",
         u"Erreur",
         u"Errore",
         u"오류",
         u"錯誤",
         u"错误"
     }},
    {u"ERRORPNG_OPEN",
     {
         u"[read_png_file] File %s could not be opened for reading",
         u"[read_png_file] Imposible abrir el archivo %s para lectura",
         u"[read_png_file] Datei %s konnte nicht zum Lesen geöffnet werden",
         u"[read_png_file] File %s は読み取りのために開くことができませんでした。",
         u"[read_png_file] Le fichier %s n'a pas pu être ouvert pour la lecture",
         u"[read_png_file] Impossibile aprire il file %s in lettura",
         u"[read_png_file] 파일 %s을 열 수 없음",
         u"[read_png_file] 無法開啟檔案 %s 以讀取",
         u"[read_png_file] 文件 %s 无法打开读取"
     }},
    {u"ERRORPNG_NOT_PNG",
     {
         u"[read_png_file] File %s is not recognized as a PNG file",
         u"[read_png_file] El archivo %s no se reconoce como  PNG",
         u"[read_png_file] Datei %s wird nicht als PNG-Datei erkannt",
         u"[read_png_file] File %s はPNGファイルとして認識できません。",
         u"[read_png_file] Le fichier %s n'est pas reconnu en tant que fichier PNG",
         u"[read_png_file] Il file %s non è riconosciuto come file PNG",
         u"[read_png_file] 파일 %s을 PNG로 인식할 수 없음",
         u"[read_png_file] 檔案 %s 未被識別為 PNG 檔案",
         u"[read_png_file] 文件 %s 不被识别为 PNG 文件"
     }},
    {u"ERRORPNG_READ_STRUCT",
     {
         u"[read_png_file] png_create_read_struct failed",
         u"[read_png_file] Fallo en png_create_read_struct",
         u"[read_png_file] png_create_read_struct fehlgeschlagen",
         u"[read_png_file] png_create_read_struct が失敗しました。",
         u"[read_png_file] Échec de png_create_read_struct",
         u"[read_png_file] Errore png_create_read_struct",
         u"[read_png_file] png_create_read_struct 실패",
         u"[read_png_file] png_create_read_struct 失敗",
         u"[read_png_file] png_create_read_struct 失败"
     }},
    {u"ERRORPNG_INFO_STRUCT_READ",
     {
         u"[read_png_file] png_create_info_struct failed",
         u"[read_png_file] Fallo en png_create_info_struct",
         u"[read_png_file] png_create_info_struct fehlgeschlagen",
         u"[read_png_file] png_create_info_struct が失敗しました。",
         u"[read_png_file] Échec de png_create_info_struct",
         u"[read_png_file] Errore png_create_info_struct",
         u"[read_png_file] png_create_info_struct 실패",
         u"[read_png_file] png_create_info_struct 失敗",
         u"[read_png_file] png_create_info_struct 失败"
     }},
    {u"ERRORPNG_INIT_IO",
     {
         u"[read_png_file] Error during init_io",
         u"[read_png_file] Error durante init_io",
         u"[read_png_file] Fehler während init_io",
         u"init_io中の [read_png_file] エラー",
         u"[read_png_file] Erreur lors de init_io",
         u"[read_png_file] Errore durante init_io",
         u"[read_png_file] init_io 도중 오류 발생",
         u"[read_png_file] init_io 時發生錯誤",
         u"[read_png_file] init_io 出现错误"
     }},
    {u"ERRORPNG_READ_IMAGE",
     {
         u"[read_png_file] Error during read_image",
         u"[read_png_file] Error durante read_image",
         u"[read_png_file] Fehler während read_image",
         u"read_image中の [read_png_file] エラー",
         u"[read_png_file] Erreur lors de read_image",
         u"[read_png_file] Errore durante read_image",
         u"[read_png_file] read_image 도중 오류 발생",
         u"[read_png_file] 讀取檔案時發生錯誤",
         u"[read_png_file] read_image 出现错误"
     }},
    {u"ERRORPNG_OPEN_FOR_WRITING",
     {
         u"[write_png_file] File %s could not be opened for writing",
         u"[write_png_file] Imposible abrir el archivo %s para escritura",
         u"[write_png_file] Datei %s konnte nicht zum Schreiben geöffnet werden",
         u"[write_png_file] File %s は書き込みのために開くことができませんでした。",
         u"[write_png_file] Le fichier %s n'a pas pu être ouvert pour l'écriture",
         u"[write_png_file] Impossibile aprire il file %s in scrittura",
         u"작성을 위해 [write_png_file] 파일을 %s 열 수 없음",
         u"[read_png_file] 無法開啟檔案 %s 以寫入",
         u"[read_png_file] 文件 %s 无法打开写入"
     }},
    {u"ERRORPNG_WRITE_STRUCT",
     {
         u"[write_png_file] png_create_write_struct failed",
         u"[write_png_file] png_create_write_struct falló",
         u"[write_png_file] png_create_write_struct fehlgeschlagen",
         u"[write_png_file] png_create_write_struct が失敗しました。",
         u"[write_png_file] Échec de png_create_write_struct",
         u"[write_png_file] Errore png_create_write_struct",
         u"[write_png_file] png_create_write_struct 실패",
         u"[write_png_file] png_create_write_struct 失敗",
         u"[read_png_file] png_create_write_struct 失败"
     }},
    {u"ERRORPNG_INFO_STRUCT_WRITE",
     {
         u"[write_png_file] png_create_info_struct failed",
         u"[write_png_file] png_create_info_struct falló",
         u"[write_png_file] png_create_info_struct fehlgeschlagen",
         u"[write_png_file] png_create_info_struct が失敗しました。",
         u"[write_png_file] Échec de png_create_info_struct",
         u"[write_png_file] Errore png_create_info_struct",
         u"[write_png_file] png_create_info_struct 실패",
         u"[write_png_file] png_create_info_struct 失敗",
         u"[read_png_file] png_create_info_struct 失败"
     }},
    {u"ERRORPNG_WRITE_HEADER",
     {
         u"[write_png_file] Error during writing header",
         u"[write_png_file] Error durante la escritura del encabezado",
         u"[write_png_file] Fehler beim Schreiben des Headers",
         u"ヘッダー書き込み中の [write_png_file] エラー",
         u"[write_png_file] Erreur lors de l'écriture de l'en-tête",
         u"[write_png_file] Errore durante la scrittura dell'intestazione",
         u"[write_png_file] 헤더 작성 도중 오류",
         u"[write_png_file] 寫入標頭時發生錯誤",
         u"[write_png_file] 写入标题出现错误"
     }},
    {u"ERRORPNG_WRITE_BYTES",
     {
         u"[write_png_file] Error during writing bytes",
         u"[write_png_file] Error durante la escritura de bytes",
         u"[write_png_file] Fehler beim Schreiben der Bytes",
         u"バイト書き込み中の [write_png_file] エラー",
         u"[write_png_file] Erreur lors de l'écriture des octets",
         u"[write_png_file] Errore durante la scrittura dei byte",
         u"[write_png_file] 바이트 작성 도중 오류",
         u"[write_png_file] 寫入位元組時發生錯誤",
         u"[write_png_file] 写入字节出现错误"
     }},
    {u"ERRORPNG_END_OF_WRITE",
     {
         u"[write_png_file] Error during end of write",
         u"[write_png_file] Error al finalizar la escritura",
         u"[write_png_file] Fehler am Ende des Schreibvorgangs",
         u"書き込み終了時の [write_png_file] エラー",
         u"[write_png_file] Erreur lors de la fin de l'écriture",
         u"[write_png_file] Errore durante il completamento della scrittura",
         u"[write_png_file] 작성 도중 오류",
         u"[write_png_file] 結束寫入時發生錯誤",
         u"[write_png_file] 写入结束出现错误"
     }},
    {u"GL_ERROR_CAPTION",
     {
         u"OpenGL Error",
         u"Error OpenGL",
         u"OpenGL-Fehler",
         u"OpenGLエラー",
         u"Erreur OpenGL",
         u"Errore OpenGL",
         u"OpenGL 오류",
         u"OpenGL 錯誤",
         u"OpenGL 错误"
     }},
    {u"GL_ERROR_MESSAGE_GET_PROC_ADDRESS",
     {
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") failed with error %d: %s.",
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") devolvió el error %d: %s.",
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") mit Fehler %d fehlgeschlagen: %s.",
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") はエラー %d によって失敗しました: %s",
         u"Échec de wglGetProcAddress(\"wglGetExtensionsStringARB\") avec l'erreur %d: %s.",
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") non riuscito con errore %d: %s.",
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") %d: %s오류로 인해 실패했습니다.",
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") 失敗並出現錯誤 %d：%s。",
         u"wglGetProcAddress(\"wglGetExtensionsStringARB\") 失败，错误 %d: %s。"
     }},
    {u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT",
     {
         u"wglMakeCurrent failed with error %d: %s.",
         u"wglMakeCurrent devolvió el error %d: %s.",
         u"wglMakeCurrent mit Fehler %d fehlgeschlagen: %s.",
         u"wglMakeCurrent はエラー %d によって失敗しました: %s",
         u"Échec de wglMakeCurrent avec l'erreur %d: %s.",
         u"wglMakeCurrent non riuscito con errore %d: %s.",
         u"wglMakeCurrent %d: %s오류로 인해 실패했습니다.",
         u"wglMakeCurrent 失敗並出現錯誤 %d：%s。",
         u"wglMakeCurrent 失败，错误 %d: %s。"
     }},
    {u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT",
     {
         u"SetPixelFormat failed.",
         u"Fallo en SetPixelFormat.",
         u"SetPixelFormat fehlgeschlagen.",
         u"SetPixelFormat が失敗しました。",
         u"Échec de SetPixelFormat.",
         u"SetPixelFormat non riuscito.",
         u"SetPixelFormat을(를) 실패했습니다.",
         u"SetPixelFormat 失敗。",
         u"SetPixelFormat 失败。"
     }},
    {u"GL_ERROR_MESSAGE_CREATE_CONTEXT",
     {
         u"wglCreateContext failed.",
         u"Fallo en wglCreateContext.",
         u"wglCreateContext fehlgeschlagen.",
         u"wglCreateContext が失敗しました。",
         u"Échec de wglCreateContext.",
         u"wglCreateContext non riuscito.",
         u"CreateContext을(를) 실패했습니다.",
         u"wglCreateContext 失敗。",
         u"wglCreateContext 失败。"
     }},
    {u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT",
     {
         u"ChoosePixelFormat failed.",
         u"Fallo en ChoosePixelFormat.",
         u"ChoosePixelFormat fehlgeschlagen.",
         u"ChoosePixelFormat が失敗しました。",
         u"Échec de ChoosePixelFormat.",
         u"ChoosePixelFormat non riuscito.",
         u"ChoosePixelFormat을(를) 실패했습니다.",
         u"ChoosePixelFormat 失敗。",
         u"ChoosePixelFormat 失败。"
     }},
    {u"GL_ERROR_UPDATE_DRIVER",
     {
         u"Updating your video card driver, with the latest driver from the manufacturer of your video card, may solve this issue.",
         u"Puede que el problema se resuelva al actualizar el driver de la tarjeta de vídeo con los drivers de fábrica más recientes.",
         u"Dieses Problem kann möglicherweise durch Aktualisieren der Grafikkartentreiber behoben werden.",
         u"ご使用のビデオカードの製造者が提供する最新のドライバで、ビデオカード ドライバをアップデートすると、この問題が解決されます。",
         u"La mise à jour de votre carte vidéo avec les derniers pilotes du fabricant peut résoudre ce problème.",
         u"È possibile tentare di risolvere questo problema aggiornando i driver della scheda video, con l'ultima versione fornita dal produttore.",
         u"사용자 비디오 카드의 드라이버를 제조사로부터 제공되는 최신 드라이버로 업데이트함으로써 문제를 해결할 수 있습니다.",
         u"使用視訊卡製造廠商的最新驅動程式來更新您的視訊卡驅動程式或許能解決此問題。",
         u"更新您的视频卡服务器。使用源自您视频卡生产商的最新驱动器，可能会解决这一问题。"
     }},
    {u"HOURS_SINGULAR",
     {
         u"Hour",
         u"hora",
         u"Stunde",
         u"時間",
         u"heure",
         u"Ora",
         u"시간",
         u"小時",
         u"小时"
     }},
    {u"HOURS_PLURAL",
     {
         u"Hours",
         u"horas",
         u"Stunden",
         u"時間",
         u"heures",
         u"Ore",
         u"시간",
         u"小時",
         u"小时"
     }},
    {u"MINUTES_SINGULAR",
     {
         u"Minute",
         u"minuto",
         u"Minute",
         u"分",
         u"minute",
         u"Minuto",
         u"분",
         u"分鐘",
         u"分钟"
     }},
    {u"MINUTES_PLURAL",
     {
         u"Minutes",
         u"minutos",
         u"Minuten",
         u"分",
         u"minutes",
         u"Minuti",
         u"분",
         u"分鐘",
         u"分钟"
     }},
    {u"SECONDS_SINGULAR",
     {
         u"Second",
         u"segundo",
         u"Sekunde",
         u"秒",
         u"seconde",
         u"Secondo",
         u"초",
         u"秒",
         u"秒钟"
     }},
    {u"SECONDS_PLURAL",
     {
         u"Seconds",
         u"segundos",
         u"Sekunden",
         u"秒",
         u"secondes",
         u"Secondi",
         u"초",
         u"秒",
         u"秒"
     }},
    {u"REMAINING",
     {
         u"Remaining",
         u"restantes",
         u"verbleibend",
         u"残り",
         u"restantes",
         u"Rimanenti",
         u"남은 시간",
         u"剩餘",
         u"剩余"
     }},
};

}  // namespace builtin
}  // namespace ZQ
