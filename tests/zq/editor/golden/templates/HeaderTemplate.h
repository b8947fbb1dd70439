/*
 * Template for a control class header, with the names between dollar signs as placeholders.
 */
#ifndef __$CLASSNAMENOLTOUPPER$_H__
#define __$CLASSNAMENOLTOUPPER$_H__

#include "$BaseNameNoL$.h"

// $ClassName$ ($ClassNameNoL$) on $BaseName$ ($BaseNameNoL$)
class $ClassName$ : public $BaseName$
{
public:
	NHRESULT Initialize();

private:
$ChildrenDeclarations$
$ChildrenNotificationDeclarations$};

#endif
