/*
 * Template for a control source: child lookups, registrations, then handlers.
 */
#include "$ClassNameNoL$.h"

NHRESULT $ClassName$::Initialize()
{
	try
	{
$ChildrenDefinitions$
$ChildrenNotifiations$	}
	catch (...)
	{
		return E_FAIL;
	}
	return S_OK;
}

$ChildrenNotificationMethods$
